// The toolchain's static C++ runtime keeps three things per load that it
// never gives back, and hands its unwind tables to whoever came first:
//
// - the registry of unwind tables creates a semaphore at the first
//   registration (the start-up code registers the DLL's tables at load) and
//   never closes it; and when the process already holds the toolchain's
//   shared unwinder (libgcc_s_dw2-1.dll, which any other component built
//   with this toolchain brings), the start-up code registers the tables
//   there, where this DLL's own unwinder never looks, so that the first
//   exception thrown in the DLL ends the host;
// - the per-thread record of exceptions in flight lives in emulated TLS,
//   which takes a TLS slot and a semaphore at the first exception and never
//   frees either;
// - the guards of function-local statics share one lock made with a
//   semaphore at the first guarded start, never closed.
//
// So the DLL defines these entry points itself and the linker takes them in
// place of the runtime's: the lookup reads the DLL's own unwind tables, at
// the address the linker gives (orvane_eh_frame_rva, set on the link line),
// whoever registered them; the records live in one TLS slot taken at the
// first exception and freed at unload; the guards wait on an SRWLOCK and a
// condition variable, which hold no kernel object. The load-cycle test shows
// under Wine that TLS slots and handles stay flat over 2000 cycles with an
// exception in each, and the shared-unwinder test that a throw is caught
// with libgcc_s_dw2-1.dll loaded first. What Wine cannot show: that the
// Windows loader frees the DLL's image and static TLS at every FreeLibrary
// as Wine does, and how a process of many threads meets the per-thread
// records (a Windows review checks DLL_THREAD_DETACH reaches the DLL: it
// does unless someone disables the notifications).
#include "platform/win32/cxx_runtime.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

// The DLL's .eh_frame section from the image's base, put in by the linker.
extern "C" const char orvane_eh_frame_rva[];
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace orvane::platform {
namespace {

using Byte = unsigned char;

// ---- The unwind tables: one .eh_frame section of CIEs and FDEs, ended by
// an entry of length 0 (the start-up code's own).

const Byte* eh_frame() noexcept
{
    return reinterpret_cast<const Byte*>(&__ImageBase) + reinterpret_cast<std::uintptr_t>(orvane_eh_frame_rva);
}

std::uint32_t word_at(const Byte* at) noexcept
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The 7-bit groups of a LEB128 number, low group first; `shift` ends past
// the last group, whose byte `last` holds the sign of a signed one.
std::uintptr_t leb128_groups(const Byte*& at, unsigned& shift, Byte& last) noexcept
{
    std::uintptr_t value = 0;
    shift = 0;
    do {
        last = *at++;
        if (shift < 8 * sizeof value) value |= static_cast<std::uintptr_t>(last & 0x7F) << shift;
        shift += 7;
    } while ((last & 0x80) != 0);
    return value;
}

std::uintptr_t unsigned_leb128(const Byte*& at) noexcept
{
    unsigned shift = 0;
    Byte last = 0;
    return leb128_groups(at, shift, last);
}

std::uintptr_t signed_leb128(const Byte*& at) noexcept
{
    unsigned shift = 0;
    Byte last = 0;
    std::uintptr_t value = leb128_groups(at, shift, last);
    if (shift < 8 * sizeof value && (last & 0x40) != 0) value |= ~std::uintptr_t{0} << shift;
    return value;
}

// The pointer encodings of the exception-handling tables (DW_EH_PE_*):
// the form in the low four bits, what it is relative to in the next three.
constexpr Byte encoding_omitted = 0xFF;
constexpr Byte form_bits = 0x0F;
constexpr Byte relative_to_bits = 0x70;
constexpr Byte pc_relative = 0x10;
constexpr Byte indirect = 0x80;

struct Encoded {
    bool read = false;
    bool zero = false; // the value as stored was 0: an FDE of code the linker dropped
    std::uintptr_t value = 0;
};

// Reads one value of `encoding` at `at` and moves past it. Only what this
// target's compilers write is read: relative to nothing or to the value's
// own address, since the tables are registered with no text or data base.
Encoded read_encoded(Byte encoding, const Byte*& at) noexcept
{
    const Byte* const start = at;
    std::uintptr_t value = 0;
    switch (encoding & form_bits) {
    case 0x00: // the pointer, 4 bytes here
    case 0x03: // udata4
    case 0x0B: // sdata4
        value = word_at(at);
        at += 4;
        break;
    case 0x04: // udata8, sdata8: their low half is the pointer
    case 0x0C:
        value = word_at(at);
        at += 8;
        break;
    case 0x02: // udata2
    case 0x0A: // sdata2
    {
        std::uint16_t half = 0;
        std::memcpy(&half, at, sizeof half);
        at += 2;
        value = (encoding & form_bits) == 0x0A ? static_cast<std::uintptr_t>(static_cast<std::int16_t>(half)) : half;
        break;
    }
    case 0x01:
        value = unsigned_leb128(at);
        break;
    case 0x09:
        value = signed_leb128(at);
        break;
    default:
        return {};
    }
    Encoded encoded{true, value == 0, value};
    switch (encoding & relative_to_bits) {
    case 0x00:
        break;
    case pc_relative:
        encoded.value += reinterpret_cast<std::uintptr_t>(start);
        break;
    default:
        return {};
    }
    if ((encoding & indirect) != 0)
        std::memcpy(&encoded.value, reinterpret_cast<const void*>(encoded.value), sizeof encoded.value);
    return encoded;
}

// How the FDEs of `cie` encode their addresses, or -1 when it says what
// cannot be read. A CIE without 'z' has no augmentation data: pointers.
int address_encoding(const Byte* cie) noexcept
{
    const Byte* at = cie + 8; // past the length and the CIE id
    const Byte version = *at++;
    const char* augmentation = reinterpret_cast<const char*>(at);
    at += std::strlen(augmentation) + 1;
    (void)unsigned_leb128(at); // code alignment
    (void)signed_leb128(at);   // data alignment
    if (version == 1)
        ++at; // return address register
    else
        (void)unsigned_leb128(at);
    if (augmentation[0] == '\0') return 0;
    if (augmentation[0] != 'z') return -1;
    (void)unsigned_leb128(at); // the augmentation data's length
    for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
        switch (*letter) {
        case 'R':
            return *at;
        case 'L':
            ++at;
            break;
        case 'P': {
            const Byte personality = *at++;
            if (!read_encoded(static_cast<Byte>(personality & ~indirect), at).read) return -1;
            break;
        }
        case 'S':
        case 'B':
            break;
        default:
            return -1;
        }
    }
    return 0;
}

// ---- The records of exceptions in flight, one per thread that threw or
// caught in this DLL, as the C++ ABI lays them out.

struct ExceptionRecord {
    void* caught_exceptions = nullptr;
    unsigned int uncaught_exceptions = 0;
};

struct ThreadRecord {
    ExceptionRecord record;
    ThreadRecord* previous = nullptr;
    ThreadRecord* next = nullptr;
};

SRWLOCK records_lock = SRWLOCK_INIT;
ThreadRecord* records = nullptr; // every thread's, for the unload
DWORD record_slot = TLS_OUT_OF_INDEXES;
bool unloading = false;
INIT_ONCE slot_once = INIT_ONCE_STATIC_INIT;
// Where no record can be had (memory short, no TLS slot, after the unload):
// shared, and so only right for one thread at a time.
ExceptionRecord spare_record;

BOOL CALLBACK take_slot(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/)
{
    record_slot = TlsAlloc();
    return TRUE;
}

void unlink(ThreadRecord* thread) noexcept
{
    if (thread->previous != nullptr)
        thread->previous->next = thread->next;
    else
        records = thread->next;
    if (thread->next != nullptr) thread->next->previous = thread->previous;
}

ExceptionRecord* this_threads_record() noexcept
{
    InitOnceExecuteOnce(&slot_once, &take_slot, nullptr, nullptr);
    if (record_slot == TLS_OUT_OF_INDEXES || unloading) return &spare_record;
    // TlsGetValue sets the last error to 0; the thrower's must survive.
    const DWORD last_error = GetLastError();
    auto* thread = static_cast<ThreadRecord*>(TlsGetValue(record_slot));
    if (thread == nullptr) {
        void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadRecord));
        if (block != nullptr) {
            thread = new (block) ThreadRecord;
            AcquireSRWLockExclusive(&records_lock);
            thread->next = records;
            if (records != nullptr) records->previous = thread;
            records = thread;
            ReleaseSRWLockExclusive(&records_lock);
            TlsSetValue(record_slot, thread);
        }
    }
    SetLastError(last_error);
    return thread != nullptr ? &thread->record : &spare_record;
}

// ---- The guards of function-local statics: byte 0 of the 64-bit guard is
// set once the object is made, byte 1 while a thread makes it.

SRWLOCK guards_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_settled = CONDITION_VARIABLE_INIT;

Byte* made_flag(std::uint64_t* guard) noexcept
{
    return reinterpret_cast<Byte*>(guard);
}

Byte* making_flag(std::uint64_t* guard) noexcept
{
    return reinterpret_cast<Byte*>(guard) + 1;
}

} // namespace

void release_thread_runtime() noexcept
{
    if (record_slot == TLS_OUT_OF_INDEXES || unloading) return;
    auto* thread = static_cast<ThreadRecord*>(TlsGetValue(record_slot));
    if (thread == nullptr) return;
    AcquireSRWLockExclusive(&records_lock);
    unlink(thread);
    ReleaseSRWLockExclusive(&records_lock);
    TlsSetValue(record_slot, nullptr);
    HeapFree(GetProcessHeap(), 0, thread);
}

void release_runtime_at_unload() noexcept
{
    AcquireSRWLockExclusive(&records_lock);
    unloading = true;
    while (records != nullptr) {
        ThreadRecord* const thread = records;
        unlink(thread);
        HeapFree(GetProcessHeap(), 0, thread);
    }
    ReleaseSRWLockExclusive(&records_lock);
    if (record_slot != TLS_OUT_OF_INDEXES) TlsFree(record_slot);
}

} // namespace orvane::platform

// What the unwinder asks for each frame: the FDE that covers `pc`, and the
// bases its addresses are relative to (none, and the function's start).
struct dwarf_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};

extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases)
{
    using namespace orvane::platform;
    const auto wanted = reinterpret_cast<std::uintptr_t>(pc);
    const Byte* known_cie = nullptr;
    int encoding = -1;
    for (const Byte* entry = eh_frame();;) {
        const std::uint32_t length = word_at(entry);
        if (length == 0 || length == 0xFFFFFFFF) return nullptr; // the end; no 64-bit tables on this target
        const Byte* const id_field = entry + 4;
        const std::uint32_t cie_offset = word_at(id_field);
        if (cie_offset != 0) { // an FDE
            const Byte* const cie = id_field - cie_offset;
            if (cie != known_cie) {
                known_cie = cie;
                encoding = address_encoding(cie);
            }
            if (encoding >= 0 && encoding != encoding_omitted) {
                const Byte* at = id_field + 4;
                const Encoded begin = read_encoded(static_cast<Byte>(encoding), at);
                const Encoded range = read_encoded(static_cast<Byte>(encoding & form_bits), at);
                if (begin.read && range.read && !begin.zero && wanted - begin.value < range.value) {
                    bases->tbase = nullptr;
                    bases->dbase = nullptr;
                    bases->func = reinterpret_cast<void*>(begin.value);
                    return entry;
                }
            }
        }
        entry = id_field + length;
    }
}

// The start-up code registers the tables here when no shared unwinder is
// loaded; the lookup above needs no registration.
extern "C" void __register_frame_info(const void* /*begin*/, void* /*object*/) {}

extern "C" void* __deregister_frame_info(const void* /*begin*/)
{
    return nullptr;
}

// The record's type is the runtime's own (__cxa_eh_globals); the callers know it.
extern "C" void* __cxa_get_globals_fast() noexcept
{
    return orvane::platform::this_threads_record();
}

extern "C" void* __cxa_get_globals() noexcept
{
    return orvane::platform::this_threads_record();
}

extern "C" int __cxa_guard_acquire(std::uint64_t* guard) noexcept
{
    using namespace orvane::platform;
    if (__atomic_load_n(made_flag(guard), __ATOMIC_ACQUIRE) != 0) return 0;
    AcquireSRWLockExclusive(&guards_lock);
    for (;;) {
        if (__atomic_load_n(made_flag(guard), __ATOMIC_RELAXED) != 0) {
            ReleaseSRWLockExclusive(&guards_lock);
            return 0;
        }
        if (*making_flag(guard) == 0) {
            *making_flag(guard) = 1;
            ReleaseSRWLockExclusive(&guards_lock);
            return 1;
        }
        SleepConditionVariableSRW(&guard_settled, &guards_lock, INFINITE, 0);
    }
}

extern "C" void __cxa_guard_release(std::uint64_t* guard) noexcept
{
    using namespace orvane::platform;
    AcquireSRWLockExclusive(&guards_lock);
    *making_flag(guard) = 0;
    __atomic_store_n(made_flag(guard), Byte{1}, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&guards_lock);
    WakeAllConditionVariable(&guard_settled);
}

extern "C" void __cxa_guard_abort(std::uint64_t* guard) noexcept
{
    using namespace orvane::platform;
    AcquireSRWLockExclusive(&guards_lock);
    *making_flag(guard) = 0;
    ReleaseSRWLockExclusive(&guards_lock);
    WakeAllConditionVariable(&guard_settled);
}
