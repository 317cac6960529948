// The entry points of the stand-in: the seven interface functions and the
// control interface, each handing over to the bus. The build chooses the
// interface functions' calling convention (NTCANSIM_CALL) and how they are
// exported (NTCANSIM_EXPORT); NTCANSIM_PARTIAL leaves canIdDelete out.
#include <cstring>
#include <type_traits>

#include "bus.h"

#ifndef NTCANSIM_CALL
#define NTCANSIM_CALL
#endif
#ifndef NTCANSIM_EXPORT
#define NTCANSIM_EXPORT
#endif
#ifndef NTCANSIM_VARIANT
#define NTCANSIM_VARIANT "native"
#endif

using ntcansim::Bus;
using ntcansim::Frame;

extern "C" {

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canOpen(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size,
                                                    std::int32_t rx_queue_size, std::int32_t tx_timeout,
                                                    std::int32_t rx_timeout, std::int32_t* handle)
{
    return Bus::instance().open(net, flags, tx_queue_size, rx_queue_size, tx_timeout, rx_timeout, handle);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canSetBaudrate(std::int32_t handle, std::uint32_t code)
{
    return Bus::instance().set_baudrate(handle, code);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canIdAdd(std::int32_t handle, std::int32_t identifier)
{
    return Bus::instance().id_add(handle, identifier);
}

#ifndef NTCANSIM_PARTIAL
NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canIdDelete(std::int32_t handle, std::int32_t identifier)
{
    return Bus::instance().id_delete(handle, identifier);
}
#endif

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canWrite(std::int32_t handle, Frame* frames, std::int32_t* count,
                                                     void* overlapped)
{
    return Bus::instance().write(handle, frames, count, overlapped);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canRead(std::int32_t handle, Frame* frames, std::int32_t* count,
                                                    void* overlapped)
{
    return Bus::instance().read(handle, frames, count, overlapped);
}

NTCANSIM_EXPORT std::uint32_t NTCANSIM_CALL canClose(std::int32_t handle)
{
    return Bus::instance().close(handle);
}

NTCANSIM_EXPORT void ntcansim_reset(void)
{
    Bus::instance().reset();
}

NTCANSIM_EXPORT std::int32_t ntcansim_journal_size(void)
{
    return Bus::instance().journal_size();
}

NTCANSIM_EXPORT std::int32_t ntcansim_journal_entry(std::int32_t index, NtcanSimCall* entry)
{
    return entry != nullptr && Bus::instance().journal_entry(index, *entry) ? 0 : -1;
}

NTCANSIM_EXPORT std::int32_t ntcansim_fail(const char* function, std::int32_t call_number, std::uint32_t result)
{
    return function != nullptr && Bus::instance().fail(function, call_number, result) ? 0 : -1;
}

NTCANSIM_EXPORT std::int32_t ntcansim_deliver(std::int32_t net, const std::uint8_t message[16])
{
    if (message == nullptr) return 0;
    Frame frame{};
    std::memcpy(&frame, message, sizeof frame);
    return Bus::instance().put(net, frame);
}

NTCANSIM_EXPORT std::int32_t ntcansim_enabled(std::int32_t handle, std::int32_t identifier)
{
    return Bus::instance().enabled(handle, identifier);
}

NTCANSIM_EXPORT std::int32_t ntcansim_open_channels(void)
{
    return Bus::instance().open_channels();
}

NTCANSIM_EXPORT const char* ntcansim_variant(void)
{
    return NTCANSIM_VARIANT;
}

} // extern "C"

// The control functions match the types tests resolve them as.
static_assert(std::is_same_v<decltype(&ntcansim_reset), NtcanSimResetFn>);
static_assert(std::is_same_v<decltype(&ntcansim_journal_size), NtcanSimJournalSizeFn>);
static_assert(std::is_same_v<decltype(&ntcansim_journal_entry), NtcanSimJournalEntryFn>);
static_assert(std::is_same_v<decltype(&ntcansim_fail), NtcanSimFailFn>);
static_assert(std::is_same_v<decltype(&ntcansim_deliver), NtcanSimDeliverFn>);
static_assert(std::is_same_v<decltype(&ntcansim_enabled), NtcanSimEnabledFn>);
static_assert(std::is_same_v<decltype(&ntcansim_open_channels), NtcanSimOpenChannelsFn>);
static_assert(std::is_same_v<decltype(&ntcansim_variant), NtcanSimVariantFn>);
