// The library's table of open UDP endpoints: it issues connection IDs (never
// twice while the library stays loaded), keeps an endpoint open while calls
// are in flight on it, cancels and closes it, and closes what the host left
// open when the library is unloaded.
#pragma once

#include <cstddef>

#include "net/udp.h"
#include "platform/udp_socket.h"

namespace orvane::net {

// The system's side of the layer: sockets, clock, waits.
namespace os = platform::udp;

inline constexpr std::size_t slot_count = 64;

// Has the unload of the library close every endpoint still open; once.
void register_unload_release() noexcept;

enum class Issued { issued, table_full, ids_exhausted };

// Enters `endpoint` into the table under a new ID. On failure the endpoint
// is not taken: the caller closes it.
[[nodiscard]] Issued issue_id(os::Endpoint* endpoint, Peer bound, ConnectionId& id) noexcept;

// Takes `id` out of the table: from then on no call can enter; those in
// flight are woken and waited for; then the socket is closed. False for an
// ID that names no open endpoint; `destroy_error` is the system's error
// number of the close, 0 when none.
[[nodiscard]] bool retire(ConnectionId id, int& destroy_error) noexcept;

// The local address of an open endpoint, {0, 0} for an unknown ID.
[[nodiscard]] Peer local_of(ConnectionId id) noexcept;

// The calls in flight on an open endpoint, 0 for an unknown ID.
[[nodiscard]] std::uint32_t in_flight_on(ConnectionId id) noexcept;

struct Slot;
struct Table;

// A call in flight on one endpoint: while it lives, the endpoint stays open.
class InFlight {
public:
    explicit InFlight(ConnectionId id) noexcept;
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    [[nodiscard]] bool found() const noexcept { return slot_ != nullptr; }
    [[nodiscard]] os::Endpoint& endpoint() const noexcept { return *endpoint_; }
    [[nodiscard]] bool closing() const noexcept;

private:
    Table& table_;
    Slot* slot_ = nullptr;
    os::Endpoint* endpoint_ = nullptr;
};

} // namespace orvane::net
