/*
 * Turns what a host saw of a device into lines of a recording file, and turns values the library
 * decoded back into wire bytes for those lines. The constructor opens the file, starts the clock
 * and writes the header; entries follow in call order, and finish() adds the end line and closes.
 * A failed write is remembered in a flag instead of being reported at once, so finish() must be
 * called to learn whether the recording is whole.
 */
#include "recorder.h"

#include <cmath>

#include "host.h"

namespace orvane::cli {

namespace recording = sim::recording;

Recorder::Recorder(const std::string& path, recording::Device device, const std::string& address)
    : file_(std::fopen(path.c_str(), "wb")), start_(Clock::now())
{
    if (file_ != nullptr) write(recording::header_text(device, address, utc_text(std::chrono::system_clock::now())));
}

// Closes a recording that finish() did not; such a file has no end line. finish() leaves file_
// null, so nothing is closed twice.
Recorder::~Recorder()
{
    if (file_ != nullptr) std::fclose(file_);
}

std::int64_t Recorder::since_start(Clock::time_point at) const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
}

void Recorder::write(const std::string& line)
{
    if (file_ != nullptr && std::fputs(line.c_str(), file_) < 0) failed_ = true;
}

void Recorder::reply(Clock::time_point sent, Clock::time_point answered, std::span<const std::uint8_t> bytes)
{
    ++entries_;
    // Both times are cut to whole microseconds before subtracting, so start plus latency gives the
    // answer's time exactly: sent at 1000.7, answered at 1500.2 is written as 1000 and 500.
    const std::int64_t at = since_start(sent);
    write(
        recording::entry_line({recording::Kind::reply, at, since_start(answered) - at, {bytes.begin(), bytes.end()}}));
}

void Recorder::silence(Clock::time_point sent)
{
    ++entries_;
    write(recording::entry_line({recording::Kind::silence, since_start(sent), 0, {}}));
}

void Recorder::datagram(Clock::time_point at, std::span<const std::uint8_t> bytes)
{
    ++entries_;
    write(recording::entry_line({recording::Kind::datagram, since_start(at), 0, {bytes.begin(), bytes.end()}}));
}

bool Recorder::finish()
{
    if (file_ == nullptr) return false;
    write(recording::end_line(since_start(Clock::now())));
    // Buffered lines may reach the disk only here, so a full disk can first show in fclose.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
}

bool finish_recording(Recorder& recorder, const std::string& path)
{
    if (recorder.finish()) {
        std::fprintf(stderr, "recorded: %s (%ld entries)\n", path.c_str(), recorder.entries());
        return true;
    }
    std::fprintf(stderr, "orvane: --record %s: not all was written\n", path.c_str());
    return false;
}

namespace {

void put_be32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le32(std::vector<std::uint8_t>& bytes, std::int32_t value)
{
    // Shifts the unsigned bit pattern: -2 becomes FE FF FF FF.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

} // namespace

std::vector<std::uint8_t> sensor_reply_bytes(OrvaneTextArrayHandle header, const std::array<double, 3>& forces,
                                             const std::array<double, 3>& torques)
{
    std::vector<std::uint8_t> bytes;
    for (std::int32_t field = 0; field < 3; ++field) {
        const OrvaneTextHandle text = orvane_text_array_at(header, field);
        const unsigned char* raw = orvane_text_bytes(text);
        // Pads or cuts a field to four bytes, which keeps the result at 12 + 24 = 36 bytes.
        for (std::int32_t i = 0; i < 4; ++i)
            bytes.push_back(i < orvane_text_length(text) ? raw[i] : 0);
    }
    // Counts divided by 10^6 come back whole from a double.
    for (const double value : forces)
        put_be32(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(value * 1e6))));
    // Rounds, since truncation could lose a count; -0.5 gives -500000, sent as FF F8 5E E0.
    for (const double value : torques)
        put_be32(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(value * 1e6))));
    return bytes;
}

std::vector<std::uint8_t> card_datagram_bytes(const std::array<std::int32_t, 7>& main,
                                              const std::array<std::int32_t, 7>& servo)
{
    std::vector<std::uint8_t> bytes;
    for (const std::int32_t value : main)
        put_le32(bytes, value);
    for (const std::int32_t value : servo)
        put_le32(bytes, value);
    return bytes;
}

} // namespace orvane::cli
