// The two shapes of export that every device has: an init that opens a
// connection from one input of its own, and a call that takes nothing but the
// host's record (close, bias). Each runs in the export's own frame.
#pragma once

#include <string_view>
#include <utility>

#include "interface/boundary.h"
#include "interface/call_frame.h"

namespace orvane {

template <class Input, class HostRecord> struct InitStorage {
    Input input{};
    ErrorRecord error;
    HostRecord connection{};
};

// `copy_input(Input&)` reads the export's own input; `init(const Input&,
// ErrorRecord&)` opens and returns the record as the host receives it. Without
// a host record to receive it nothing is opened: the host could never use or
// close the connection, and it would hold its port or channel for good.
template <class Input, class HostRecord, class CopyInput, class Init>
void init_call(CallFrame<InitStorage<Input, HostRecord>>& frame, std::string_view routine, CopyInput&& copy_input,
               const OrvaneErrorRecord* error_in, Init&& init, HostRecord* connection,
               OrvaneErrorRecord* error_out) noexcept
{
    using Storage = InitStorage<Input, HostRecord>;
    frame.call(
        routine, error_out,
        [&](Storage& s) {
            copy_input(s.input);
            in::error(error_in, s.error);
        },
        [&](Storage& s) {
            if (connection != nullptr)
                s.connection = init(std::as_const(s.input), s.error);
            else
                record_failure(s.error, routine, ORVANE_ERROR_INVALID_ARGUMENT,
                               "no Connection Data record to receive the connection: nothing opened");
        },
        [&](const Storage& s) {
            out::record(s.connection, connection);
            out::error(s.error, error_out);
        });
}

template <class HostRecord> struct ConnectionStorage {
    HostRecord connection_in{};
    ErrorRecord error;
};

// `operation(const HostRecord&, ErrorRecord&)` runs on the host's record.
template <class HostRecord, class Operation>
void connection_call(CallFrame<ConnectionStorage<HostRecord>>& frame, std::string_view routine,
                     const HostRecord* connection_in, const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out,
                     Operation&& operation) noexcept
{
    using Storage = ConnectionStorage<HostRecord>;
    frame.call(
        routine, error_out,
        [&](Storage& s) {
            in::record(connection_in, s.connection_in);
            in::error(error_in, s.error);
        },
        [&](Storage& s) { operation(std::as_const(s.connection_in), s.error); },
        [&](const Storage& s) { out::error(s.error, error_out); });
}

} // namespace orvane
