#include "iocard/operations.h"

#include <array>
#include <new>
#include <vector>

namespace orvane::iocard {

ConnectionData init_Olimex(std::string_view IP, ErrorRecord& error) noexcept
{
    constexpr std::string_view routine = "_init-Olimex";
    if (arrived_with_error(error)) return {0, 0, card_port, 0};
    const net::Address address = net::resolve(IP);
    const net::ConnectionId id = net::open(error, routine, address, local_port, service_name, open_limit);
    return {address, local_port, card_port, id};
}

void write_Olimex(const ConnectionData& connection, ErrorRecord& error,
                  std::span<const std::int32_t> Computer_Olimex) noexcept
{
    constexpr std::string_view routine = "_write-Olimex";
    if (arrived_with_error(error)) return;
    const auto send = [&](std::span<std::uint8_t> datagram) {
        Olimex_encodeUDP(Computer_Olimex, datagram);
        net::write(error, routine, connection.connection_ID, {connection.net_address, connection.port_send}, datagram,
                   write_limit);
    };
    // Seven offsets, the usual case, need no allocation.
    std::array<std::uint8_t, encoded_size(value_count)> usual;
    const std::size_t size = encoded_size(Computer_Olimex.size());
    if (size <= usual.size()) {
        send({usual.data(), size});
        return;
    }
    try {
        std::vector<std::uint8_t> bytes(size);
        send(bytes);
    } catch (const std::bad_alloc&) {
        record_failure(error, routine, net::code::out_of_memory, "UDP Write: no memory for the datagram");
    }
}

Reading read_Olimex(const ConnectionData& connection, ErrorRecord& error) noexcept
{
    constexpr std::string_view routine = "_read-Olimex";
    if (arrived_with_error(error)) return {};
    std::array<std::uint8_t, largest_datagram> datagram;
    const std::size_t received =
        net::read(error, routine, connection.connection_ID, connection.net_address, datagram, read_limit);
    (void)Olimex_clearUDPreadTimeOut(error, connection.connection_ID);
    // Decoded whatever happened: a failed read gives zeros.
    const CardValues values = Olimex_decodeUDP({datagram.data(), received});
    return {values.Main_Olimex, values.Servo_Olimex, value_count};
}

void close_Olimex(const ConnectionData& connection, ErrorRecord& error) noexcept
{
    net::close(error, "_close-Olimex", connection.connection_ID);
}

net::ConnectionId Olimex_clearUDPreadTimeOut(ErrorRecord& error, net::ConnectionId connection_ID) noexcept
{
    (void)clear_expected(error, read_time_out);
    return connection_ID;
}

} // namespace orvane::iocard
