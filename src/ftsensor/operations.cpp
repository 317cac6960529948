#include "ftsensor/operations.h"

#include <chrono>

#include "net/message_text.h"

namespace orvane::ftsensor {
using std::chrono::milliseconds;

namespace {

constexpr milliseconds open_limit{1000};
constexpr milliseconds request_limit{1};
constexpr milliseconds reply_limit{1};
constexpr milliseconds stop_limit{25000};

void send_command(ErrorRecord& error, std::string_view routine, const ConnectionData& c, Command command,
                  milliseconds limit) noexcept
{
    const CommandMessage message = FT_sensor_commands(command);
    net::write(error, routine, c.connection_ID, {c.net_address, c.port}, message, limit);
}

// A sensor always sends the whole sample; fewer bytes are not one (this
// host's own request, heard back when the address is this host's, is 8).
// Its values are still decoded, as far as the bytes go.
void check_reply_size(ErrorRecord& error, std::string_view routine, std::size_t received, net::Address from) noexcept
{
    if (arrived_with_error(error) || received >= reply_size) return;
    net::MessageText message;
    message.add("UDP Read: a reply of ").add_number(received).add(" bytes from ").add_address(from);
    message.add(", shorter than the ").add_number(reply_size).add(" bytes of a sample");
    try {
        record_failure(error, routine, net::code::system_error, message.view());
    } catch (...) {
        error.source.clear(); // the code stands without its text
    }
}

} // namespace

ConnectionData init_FT_sensor(std::string_view IP, ErrorRecord& error) noexcept
{
    constexpr std::string_view routine = "_init-FT-sensor";
    if (arrived_with_error(error)) return {};
    const net::Address address = net::resolve(IP);
    const net::ConnectionId id = net::open(error, routine, address, sensor_port, service_name, open_limit);
    return {address, sensor_port, id};
}

Reading read_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept
{
    constexpr std::string_view routine = "_read-FT-sensor";
    if (arrived_with_error(error)) return {};
    send_command(error, routine, connection, Command::Aquire_once, request_limit);
    std::array<std::uint8_t, largest_reply> reply;
    const std::size_t received =
        net::read(error, routine, connection.connection_ID, connection.net_address, reply, reply_limit);
    check_reply_size(error, routine, received, connection.net_address);
    // Decoded whatever happened: a failed exchange reads as zeros.
    const Converted values = FT_sensor_count2unit(FT_sensor_decodeUDP({reply.data(), received}),
                                                  default_counts_per_unit, default_counts_per_unit);
    return {values.Data_header, values.Forces_N, values.Torques_Nm, 3};
}

// Sends the command and waits for no reply, so a clean record does not show that the sensor has
// acted on it.
void bias_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept
{
    send_command(error, "_bias-FT-sensor", connection, Command::Set_Bias, request_limit);
}

void close_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept
{
    constexpr std::string_view routine = "_close-FT-sensor";
    send_command(error, routine, connection, Command::Stop_streaming, stop_limit);
    net::close(error, routine, connection.connection_ID);
}

} // namespace orvane::ftsensor
