// The entry points of the stand-in: the seven interface functions and the
// control interface, each handing over to the bus. The build chooses the
// interface functions' calling convention (NTCANSIM_CALL) and how they are
// exported (NTCANSIM_EXPORT); NTCANSIM_PARTIAL leaves canIdDelete out, and
// NTCANSIM_DEPENDENT takes the variant's name from a library it imports.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "bus.h"
#include "gripper.h"

#ifndef NTCANSIM_CALL
#define NTCANSIM_CALL
#endif
#ifndef NTCANSIM_EXPORT
#define NTCANSIM_EXPORT
#endif
#ifndef NTCANSIM_VARIANT
// Names a build that sets no variant of its own; a build with NTCANSIM_DEPENDENT never reads it.
#define NTCANSIM_VARIANT "native"
#endif

using ntcansim::Bus;
using ntcansim::Frame;
using ntcansim::Gripper;

namespace {

// Puts the gripper's commands on 0x500 + 12 = 0x50C, its answers on 0x70C and its faults on 0x30C.
constexpr std::int32_t default_gripper_module = 12;

// The hub's datagrams carry the net in a single byte, so a larger number could not be told apart
// there: 256 would arrive as 0.
bool valid_net(std::int32_t net)
{
    return net >= 0 && net <= 255;
}

// Takes the bus as a parameter because bus() calls this while its own static is still being
// initialised; calling bus() from here would re-enter that initialisation.
void attach_gripper(Bus& bus, std::int32_t net, std::int32_t module)
{
    // nodes_on returns a vector of its own, so detaching inside the loop does not disturb the
    // iteration.
    for (const auto& node : bus.nodes_on(net))
        if (std::dynamic_pointer_cast<Gripper>(node) != nullptr) {
            bus.detach(net); // a gripper is the only kind of node there is
            break;
        }
    // The new gripper starts from its own defaults: whatever ntcansim_gripper_set_up gave the one
    // before is gone, so set-up has to follow attaching.
    bus.attach(net, std::make_shared<Gripper>(module));
}

// The first gripper on the net, or null. The shared pointer keeps it alive for the caller even if
// the net is detached meanwhile.
std::shared_ptr<Gripper> gripper_on(Bus& bus, std::int32_t net)
{
    for (const auto& node : bus.nodes_on(net))
        if (auto gripper = std::dynamic_pointer_cast<Gripper>(node)) return gripper;
    return nullptr;
}

// A host that can only reach the stand-in through the CAN interface (a demo
// going through the library) asks for a gripper in the environment, read once.
Bus& bus()
{
    // The initialiser runs once, on the first call that reaches the bus, and other threads wait
    // for it. The environment's gripper and journal are therefore in place before that first call
    // is carried out, and later changes to the environment have no effect.
    static Bus& instance = []() -> Bus& {
        Bus& b = Bus::instance();
        const char* net = std::getenv("NTCANSIM_GRIPPER_NET");
        char* end = nullptr;
        const long n = net != nullptr ? std::strtol(net, &end, 10) : -1;
        // The whole text must be a number in range: "5" attaches to net 5, while "5x" (end stops
        // at the x), "300" and an empty value attach nothing. The null test comes first because
        // end is only set when strtol has run.
        if (net != nullptr && *net != '\0' && *end == '\0' && valid_net(static_cast<std::int32_t>(n)))
            attach_gripper(b, static_cast<std::int32_t>(n), default_gripper_module);
        const char* journal = std::getenv("NTCANSIM_JOURNAL");
        if (journal != nullptr && *journal != '\0') b.journal_to_file(journal);
        return b;
    }();
    return instance;
}

} // namespace

extern "C" {

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canOpen(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size,
                                                    std::int32_t rx_queue_size, std::int32_t tx_timeout,
                                                    std::int32_t rx_timeout, std::int32_t* handle)
{
    return bus().open(net, flags, tx_queue_size, rx_queue_size, tx_timeout, rx_timeout, handle);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canSetBaudrate(std::int32_t handle, std::uint32_t code)
{
    return bus().set_baudrate(handle, code);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canIdAdd(std::int32_t handle, std::int32_t identifier)
{
    return bus().id_add(handle, identifier);
}

#ifndef NTCANSIM_PARTIAL
// With NTCANSIM_PARTIAL the symbol does not exist at all, so a host that looks it up finds
// nothing, rather than a function that fails.
NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canIdDelete(std::int32_t handle, std::int32_t identifier)
{
    return bus().id_delete(handle, identifier);
}
#endif

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canWrite(std::int32_t handle, Frame* frames, std::int32_t* count,
                                                     void* overlapped)
{
    return bus().write(handle, frames, count, overlapped);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canRead(std::int32_t handle, Frame* frames, std::int32_t* count,
                                                    void* overlapped)
{
    return bus().read(handle, frames, count, overlapped);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canClose(std::int32_t handle)
{
    return bus().close(handle);
}

// A gripper attached from the environment does not come back after this, since bus() reads the
// environment only once; the same goes for the resets in ntcansim_share and ntcansim_virtual_time.
NTCANSIM_EXPORT void ntcansim_reset(void)
{
    bus().reset();
}

NTCANSIM_EXPORT std::int32_t ntcansim_share(std::int32_t shared)
{
    bus().use(shared != 0 ? Bus::Mode::shared : Bus::Mode::local);
    return 0;
}

NTCANSIM_EXPORT std::int32_t ntcansim_virtual_time(std::int32_t on)
{
    bus().use_virtual_time(on != 0);
    return 0;
}

NTCANSIM_EXPORT std::int32_t ntcansim_advance(std::int64_t microseconds)
{
    return bus().advance(std::chrono::microseconds(microseconds)) ? 0 : -1;
}

NTCANSIM_EXPORT std::int64_t ntcansim_now(void)
{
    // Cuts off the fraction of a microsecond: 1500 ns reads as 1.
    return std::chrono::duration_cast<std::chrono::microseconds>(bus().now().time_since_epoch()).count();
}

NTCANSIM_EXPORT std::int32_t ntcansim_journal_size(void)
{
    return bus().journal_size();
}

NTCANSIM_EXPORT std::int32_t ntcansim_journal_entry(std::int32_t index, NtcanSimCall* entry)
{
    return entry != nullptr && bus().journal_entry(index, *entry) ? 0 : -1;
}

NTCANSIM_EXPORT std::int32_t ntcansim_fail(const char* function, std::int32_t call_number, std::uint32_t result)
{
    // The null test must come first: the name turns into a string_view, which may not be built
    // from a null pointer.
    return function != nullptr && bus().fail(function, call_number, result) ? 0 : -1;
}

NTCANSIM_EXPORT std::int32_t ntcansim_deliver(std::int32_t net, const std::uint8_t message[16])
{
    if (message == nullptr) return 0;
    Frame frame{};
    // Copied byte for byte because the caller's array need not be aligned or hold a Frame; the
    // packed, 16-byte layout of Frame makes the sizes agree.
    std::memcpy(&frame, message, sizeof frame);
    return bus().put(net, frame);
}

NTCANSIM_EXPORT std::int32_t ntcansim_enabled(std::int32_t handle, std::int32_t identifier)
{
    return bus().enabled(handle, identifier);
}

NTCANSIM_EXPORT std::int32_t ntcansim_open_channels(void)
{
    return bus().open_channels();
}

NTCANSIM_EXPORT std::int32_t ntcansim_gripper_attach(std::int32_t net, std::int32_t module)
{
    // Refused before bus() is touched, so a bad net does not trigger the first-use set-up either.
    if (!valid_net(net)) return -1;
    attach_gripper(bus(), net, module);
    return 0;
}

NTCANSIM_EXPORT std::int32_t ntcansim_gripper_set_up(std::int32_t net, std::uint32_t baud_code,
                                                     std::int32_t shortest_us, std::int32_t longest_us)
{
    const auto gripper = gripper_on(bus(), net);
    if (gripper == nullptr) return -1;
    gripper->set_up(baud_code, std::chrono::microseconds(shortest_us), std::chrono::microseconds(longest_us));
    return 0;
}

NTCANSIM_EXPORT std::int32_t ntcansim_gripper_detach(std::int32_t net)
{
    // Looks for a gripper first, so that a net without one reports -1; the detach then clears the
    // whole net.
    return gripper_on(bus(), net) != nullptr && bus().detach(net) > 0 ? 0 : -1;
}

NTCANSIM_EXPORT std::int32_t ntcansim_gripper_state(std::int32_t net, NtcanSimGripperState* state)
{
    const auto gripper = gripper_on(bus(), net);
    // The state is asked for at the bus's time, not the steady clock's, so on the virtual clock
    // the position changes only as that clock moves.
    if (gripper == nullptr || state == nullptr) return -1;
    *state = gripper->state(bus().now());
    return 0;
}

#ifdef NTCANSIM_DEPENDENT
extern "C" __declspec(dllimport) const char* ntcansim_dependency_variant(void);
#endif

// Does not go through bus(), so asking for the variant neither creates the bus nor attaches the
// environment's gripper.
NTCANSIM_EXPORT const char* ntcansim_variant(void)
{
#ifdef NTCANSIM_DEPENDENT
    // The answer comes from whichever copy of the dependency was loaded.
    return ntcansim_dependency_variant();
#else
    return NTCANSIM_VARIANT;
#endif
}

} // extern "C"

// The control functions match the types tests resolve them as.
static_assert(std::is_same_v<decltype(&ntcansim_reset), NtcanSimResetFn>);
// Tests look these functions up by name at run time, where no compiler compares the types; a
// parameter changed on one side only stops the build here instead of corrupting a call. The
// interface functions have no such check, as their calling convention varies with the build.
static_assert(std::is_same_v<decltype(&ntcansim_journal_size), NtcanSimJournalSizeFn>);
static_assert(std::is_same_v<decltype(&ntcansim_journal_entry), NtcanSimJournalEntryFn>);
static_assert(std::is_same_v<decltype(&ntcansim_fail), NtcanSimFailFn>);
static_assert(std::is_same_v<decltype(&ntcansim_deliver), NtcanSimDeliverFn>);
static_assert(std::is_same_v<decltype(&ntcansim_enabled), NtcanSimEnabledFn>);
static_assert(std::is_same_v<decltype(&ntcansim_open_channels), NtcanSimOpenChannelsFn>);
static_assert(std::is_same_v<decltype(&ntcansim_variant), NtcanSimVariantFn>);
static_assert(std::is_same_v<decltype(&ntcansim_gripper_attach), NtcanSimGripperAttachFn>);
static_assert(std::is_same_v<decltype(&ntcansim_gripper_detach), NtcanSimGripperDetachFn>);
static_assert(std::is_same_v<decltype(&ntcansim_share), NtcanSimShareFn>);
static_assert(std::is_same_v<decltype(&ntcansim_virtual_time), NtcanSimVirtualTimeFn>);
static_assert(std::is_same_v<decltype(&ntcansim_advance), NtcanSimAdvanceFn>);
static_assert(std::is_same_v<decltype(&ntcansim_now), NtcanSimNowFn>);
static_assert(std::is_same_v<decltype(&ntcansim_gripper_set_up), NtcanSimGripperSetUpFn>);
static_assert(std::is_same_v<decltype(&ntcansim_gripper_state), NtcanSimGripperStateFn>);
