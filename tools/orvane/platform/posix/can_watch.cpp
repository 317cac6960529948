// Linux: libntcan.so by the dynamic loader's search, as the library binds
// it (LD_LIBRARY_PATH included).
#include "platform/can_watch.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace orvane::cli::can_watch {
namespace {

using Open = std::uint32_t (*)(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t*);
using IdAdd = std::uint32_t (*)(std::int32_t, std::int32_t);
using Read = std::uint32_t (*)(std::int32_t, void*, std::int32_t*, void*);
using Close = std::uint32_t (*)(std::int32_t);

// The order is fixed: the calls below pick an entry by its index here, 0 for canOpen, 1 for
// canIdAdd, 2 for canRead and 3 for canClose.
constexpr const char* names[] = {"canOpen", "canIdAdd", "canRead", "canClose"};
constexpr std::int32_t receive_timeout_ms = 100;

// The frame record the interface library reads and writes: 16 bytes, packed.
struct Record {
    std::int32_t identifier;
    std::uint8_t length, lost;
    std::uint16_t reserved;
    std::array<std::uint8_t, 8> data;
};
// canRead fills the record through a void pointer, so the compiler cannot check the layout there;
// 4 + 1 + 1 + 2 + 8 bytes must leave no padding.
static_assert(sizeof(Record) == 16);

// Copies the bits of a dlsym result into a function pointer, with no cast between object and
// function pointers. Nothing checks that F fits index i; the caller must pair them.
template <typename F> F entry(const std::array<void*, 4>& entries, std::size_t i)
{
    F f = nullptr;
    std::memcpy(&f, &entries[i], sizeof f);
    return f;
}

} // namespace

Channel::Channel(const std::string&)
{
    module_ = dlopen("libntcan.so", RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* why = dlerror();
        why_ = std::string("libntcan.so not found on LD_LIBRARY_PATH or the loader's search path") +
               (why != nullptr ? std::string(" (") + why + ")" : "");
        return;
    }
    // Goes on after a missing entry, so that the reason names them all: "it lacks canRead,
    // canClose".
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i] = dlsym(module_, names[i]);
        if (entries_[i] == nullptr) why_ += std::string(why_.empty() ? "it lacks " : ", ") + names[i];
    }
    link_map* map = nullptr;
    char resolved[PATH_MAX] = "";
    if (dlinfo(module_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
        file_ = realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
    stand_in_ = dlsym(module_, "ntcansim_reset") != nullptr;
    if (!why_.empty()) file_ += " (" + why_ + ")";
}

Channel::~Channel()
{
    if (handle_ != -1) entry<Close>(entries_, 3)(handle_);
    // Left loaded: an interface library may keep threads of its own.
}

std::uint32_t Channel::open(std::int32_t net, std::string& failed_call)
{
    // A library that did not load or lacks an entry ends here, before a null pointer could be
    // called; the reason is in why_, and failed_call stays as it was.
    if (module_ == nullptr || !why_.empty()) return 1;
    std::int32_t handle = -1;
    std::uint32_t result = entry<Open>(entries_, 0)(net, 0, 16, 256, 1000, receive_timeout_ms, &handle);
    if (result != 0) {
        failed_call = "canOpen";
        return result;
    }
    // Kept before the identifiers are added, so the destructor closes the channel even when
    // canIdAdd fails.
    handle_ = handle;
    // One call for each 11-bit identifier, 2048 in all; the first failure ends the loop.
    for (std::int32_t id = 0; id <= 0x7FF && result == 0; ++id)
        result = entry<IdAdd>(entries_, 1)(handle_, id);
    if (result != 0) failed_call = "canIdAdd";
    return result;
}

std::optional<Frame> Channel::read(std::uint32_t& result)
{
    Record record{};
    // Goes in as the room in records and comes back as the number read, hence the test for less
    // than 1 even on success.
    std::int32_t count = 1;
    result = entry<Read>(entries_, 2)(handle_, &record, &count, nullptr);
    if (result != 0 || count < 1) return std::nullopt;
    return Frame{record.identifier, record.length, record.data};
}

} // namespace orvane::cli::can_watch
