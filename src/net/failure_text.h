// The failures of the network steps and their texts, built in the step's
// MessageText so that a failure needs no allocation. The system's side
// reports values (what failed, its error number); the texts are made here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/error_record.h"
#include "net/message_text.h"
#include "net/udp.h"
#include "platform/udp_socket.h"

namespace orvane::net {

// `message` as the failure with `code`; the message must outlive the step.
[[nodiscard]] StepResult failed(std::int32_t code, const MessageText& message) noexcept;

// "<step>: connection ID <id> names no open endpoint", code 1.
[[nodiscard]] StepResult unknown_id(MessageText& message, std::string_view step, ConnectionId id) noexcept;

// "<step>: the device address is unset (0.0.0.0)", code 1.
[[nodiscard]] StepResult unset_address(MessageText& message, std::string_view step) noexcept;

// "<step>: connection ID <id> was closed during the call", code 66.
[[nodiscard]] StepResult closed_while_waiting(MessageText& message, std::string_view step, ConnectionId id) noexcept;

// "<networking> did not start: <the system's text>", code 62.
[[nodiscard]] StepResult start_failure(MessageText& message, int error) noexcept;

// "<what the step did> failed: <the system's text>" for creating an endpoint
// bound to `local`, and the code the error means.
[[nodiscard]] StepResult create_failure(MessageText& message, const platform::udp::Created& created,
                                        Peer local) noexcept;

// The system's text for `error`, and the code it means for `action`.
[[nodiscard]] StepResult system_failure(MessageText& message, platform::udp::Action action, int error) noexcept;

// " within <limit> ms", code 56.
[[nodiscard]] StepResult time_limit(MessageText& message, std::chrono::milliseconds limit) noexcept;

} // namespace orvane::net
