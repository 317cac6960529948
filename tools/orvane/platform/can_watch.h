// A CAN net opened passively through the CAN interface library, for the
// doctor: bound where the library looks for it, a channel opened with the
// standard identifiers added, read, closed. No frame is written and no baud
// rate set, so nothing on the net changes. Implemented in posix/ and win32/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::cli::can_watch {

struct Frame {
    std::int32_t identifier = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
};

class Channel {
public:
    // Binds the CAN interface library the way the library does, looking
    // beside `library_file` (the loaded Orvane library) first where the
    // system searches folders.
    explicit Channel(const std::string& library_file);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The file bound, "" when none was; then `why` says what was missing.
    [[nodiscard]] const std::string& file() const { return file_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    // Whether it is the stand-in that the simulators come with.
    [[nodiscard]] bool stand_in() const { return stand_in_; }

    // canOpen on `net` and canIdAdd for identifiers 0 to 2047; the library's
    // result code of the first failure, or 0.
    std::uint32_t open(std::int32_t net, std::string& failed_call);
    // One canRead, waiting up to the channel's receive time-out.
    std::optional<Frame> read(std::uint32_t& result);

private:
    void* module_ = nullptr;
    std::array<void*, 4> entries_{}; // canOpen, canIdAdd, canRead, canClose
    std::int32_t handle_ = -1;
    std::string file_, why_;
    bool stand_in_ = false;
};

} // namespace orvane::cli::can_watch
