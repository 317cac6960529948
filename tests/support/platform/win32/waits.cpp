/*
 * Does the bare wait, the thread's processor time and the two loopback UDP sockets with Win32 and
 * Winsock. The PlainSockets constructor starts Winsock before it opens a socket, and the
 * destructor ends it after closing the sockets and events. The waiting socket is tied to the event
 * readable: wait looks at that event beside cancel, and receive then takes the datagram. A set
 * event does not promise a datagram, so receive may still find none.
 */
#include "support/platform/waits.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdexcept>

namespace orvane::testing::timing {
namespace {

SOCKET bound_socket()
{
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind failed");
    return socket;
}

HANDLE event_of(std::intptr_t event)
{
    return reinterpret_cast<HANDLE>(event);
}

} // namespace

double thread_cpu_ms()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    // A FILETIME is a 64-bit count in two halves; the high one moves up 32 bits.
    const auto ticks = [](FILETIME t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000.0; // 100 ns ticks
}

// Auto-reset and not set at first; with nothing to set it, each wait runs to its timeout.
BareWait::BareWait() : event_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

BareWait::~BareWait()
{
    CloseHandle(event_of(event_));
}

void BareWait::once()
{
    WaitForSingleObject(event_of(event_), 1);
}

struct PlainSockets::Handles {
    sockaddr_in peer{};
    SOCKET blocking = INVALID_SOCKET;
    SOCKET waiting = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT;
    WSAEVENT cancel = WSA_INVALID_EVENT;
    char reply[64];
};

PlainSockets::PlainSockets(const std::string& address, std::uint16_t port) : handles_(std::make_unique<Handles>())
{
    Handles& h = *handles_;
    h.peer.sin_family = AF_INET;
    h.peer.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &h.peer.sin_addr);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    h.blocking = bound_socket();
    h.waiting = bound_socket();
    const DWORD guard_ms = 100;
    setsockopt(h.blocking, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&guard_ms), sizeof guard_ms);
    h.readable = WSACreateEvent();
    h.cancel = WSACreateEvent();
    // From here on Winsock sets readable when a datagram comes in.
    if (WSAEventSelect(h.waiting, h.readable, FD_READ) != 0) throw std::runtime_error("WSAEventSelect failed");
}

PlainSockets::~PlainSockets()
{
    Handles& h = *handles_;
    closesocket(h.blocking);
    closesocket(h.waiting);
    WSACloseEvent(h.readable);
    WSACloseEvent(h.cancel);
    WSACleanup();
}

bool PlainSockets::send(Kind kind, std::span<const std::uint8_t> bytes)
{
    const Handles& h = *handles_;
    return sendto(kind == Kind::blocking ? h.blocking : h.waiting, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&h.peer), sizeof h.peer) > 0;
}

// The waiting socket does not block: WSAEventSelect made it so.
bool PlainSockets::receive(Kind kind)
{
    Handles& h = *handles_;
    return recvfrom(kind == Kind::blocking ? h.blocking : h.waiting, h.reply, sizeof h.reply, 0, nullptr, nullptr) > 0;
}

bool PlainSockets::wait()
{
    Handles& h = *handles_;
    const WSAEVENT events[2] = {h.cancel, h.readable};
    // The result tells the index of the event: cancel is 0 and readable 1, so a timeout and a
    // cancel both give false.
    if (WSAWaitForMultipleEvents(2, events, FALSE, 100, FALSE) != WSA_WAIT_EVENT_0 + 1) return false;
    // WSACreateEvent makes a manual-reset event, which would end the next wait at once if left
    // set. The reset comes before the receive, so the signal for a later datagram is not wiped
    // out.
    WSAResetEvent(h.readable);
    return true;
}

} // namespace orvane::testing::timing
