/*
 * Control interface of the stand-in CAN interface library. Tests load the
 * stand-in (ntcan.dll, libntcan.so) themselves, which gives them the module
 * the library under test bound, and resolve these functions from it. They
 * follow the C calling convention on every target.
 */
#ifndef NTCANSIM_H
#define NTCANSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the stand-in. */
#define NTCANSIM_RX_TIMEOUT 0xE0000001u        /* canRead: nothing within the receive time-out */
#define NTCANSIM_TX_TIMEOUT 0xE0000002u        /* canWrite: the shared bus's hub did not carry the frames in time */
#define NTCANSIM_INVALID_HANDLE 0xE0000101u    /* no channel open under that handle */
#define NTCANSIM_INVALID_PARAMETER 0xE0000102u /* a count, queue size or identifier out of range */
#define NTCANSIM_INVALID_NET 0xE0000103u       /* net outside 0 to 255 */

/* One call of an interface function, as the stand-in received it. */
typedef struct NtcanSimCall {
    char function[16]; /* "canOpen", ..., zero-terminated */
    uint32_t result;   /* the result code returned */
    int32_t argument_count;
    int32_t arguments[6]; /* the 32-bit value arguments in order: canOpen: net, flags, tx queue size,
                             rx queue size, tx time-out, rx time-out; canSetBaudrate: handle, code;
                             canIdAdd, canIdDelete: handle, identifier; canWrite, canRead, canClose: handle */
    int32_t handle;       /* canOpen: the handle issued, 0 when none */
    int32_t count_in;     /* canWrite, canRead: the message count handed over */
    int32_t count_out;    /* canWrite, canRead: the message count written back */
    int32_t overlapped;   /* canWrite, canRead: 1 when the last argument was not null */
    uint8_t message[16];  /* canWrite: the first record handed over, byte for byte;
                             canRead: the first record written, when one was */
} NtcanSimCall;

/* Closes every channel, detaches every node, empties the journal and drops
 * the failures still to come; call numbers count from 1 again. */
typedef void (*NtcanSimResetFn)(void);

/* Setting NTCANSIM_JOURNAL=<file> in the environment appends every call but
 * a canRead that received nothing to that file too, one line each, e.g.
 * "canWrite handle=1 result=0x00000000 id=50C len=2 data=0190", flushed
 * at once: for a test of a host that runs in another process. */

/* Resets, then makes this program's nets shared with every program on the
 * machine (1, the default unless NTCANSIM_BUS=local is set) or its own (0),
 * as tests that must not meet other programs' frames want. Returns 0. */
typedef int32_t (*NtcanSimShareFn)(int32_t shared);

/* Resets, makes this program's nets its own (as ntcansim_share(0)) and
 * puts them on a virtual clock from 0 (1), or back on the steady clock (0).
 * The virtual clock moves only when a read waits, at once, to its receive
 * time-out or to the next answer due, whichever is first, or when
 * ntcansim_advance moves it: a test in one thread sees every delay exactly
 * and waits for none. Returns 0. */
typedef int32_t (*NtcanSimVirtualTimeFn)(int32_t on);

/* On the virtual clock: moves it on by `microseconds` (a negative count as
 * 0), letting the answers due meanwhile out at their own times. 0, or -1 on
 * the steady clock. */
typedef int32_t (*NtcanSimAdvanceFn)(int64_t microseconds);

/* The bus's time in microseconds: since ntcansim_virtual_time(1) on the
 * virtual clock, from an arbitrary start on the steady clock. */
typedef int64_t (*NtcanSimNowFn)(void);

/* Number of calls in the journal, and one of them (0 on success, -1 for an
 * index outside the journal). */
typedef int32_t (*NtcanSimJournalSizeFn)(void);
typedef int32_t (*NtcanSimJournalEntryFn)(int32_t index, NtcanSimCall* entry);

/* Makes call number `call_number` (from 1, counted per function since the
 * reset) of `function` return `result` without doing anything else.
 * 0 on success, -1 for an unknown function name. */
typedef int32_t (*NtcanSimFailFn)(const char* function, int32_t call_number, uint32_t result);

/* Puts a 16-byte frame record on `net` as another station would send it: it
 * is queued on every channel of that net that has its identifier enabled.
 * Returns the number of channels that queued it (or counted it lost). */
typedef int32_t (*NtcanSimDeliverFn)(int32_t net, const uint8_t message[16]);

/* 1 when the channel receives `identifier`, 0 when not, -1 when no channel
 * is open under `handle`. */
typedef int32_t (*NtcanSimEnabledFn)(int32_t handle, int32_t identifier);

/* Number of open channels. */
typedef int32_t (*NtcanSimOpenChannelsFn)(void);

/* "stdcall", "cdecl", "partial" (no canIdDelete) or "native" (one convention). */
typedef const char* (*NtcanSimVariantFn)(void);

/* What a simulated gripper understood, and where it is now. */
typedef struct NtcanSimGripperState {
    int32_t module;           /* commands on 0x500 + module, answers on 0x700 + module, faults on 0x300 + module */
    int32_t commands;         /* complete commands taken since it was attached */
    int32_t faults;           /* error reports sent */
    int32_t sequence_errors;  /* fragments out of sequence, and commands left unfinished by a new first fragment */
    int32_t last_code;        /* code of the last complete command, 0 before the first */
    int32_t last_length;      /* its command bytes, the code included (at most 32 kept) */
    uint8_t last_command[32]; /* those bytes, code first */
    float position;           /* mm, now */
    float target;             /* mm, where it is heading */
    float velocity;           /* mm/s, acceleration mm/s^2, current A, jerk mm/s^3: of the last move */
    float acceleration;
    float current;
    float jerk;
    float grip_current;  /* A, of the last grip */
    float grip_velocity; /* mm/s, of the last grip */
    int32_t moving;      /* 1 while the position has not reached the target */
    int32_t gripping;    /* 1 from a grip to the next move or stop */
} NtcanSimGripperState;

/* Attaches a simulated gripper with this module number to `net`, in place
 * of one attached there before (0 on success, -1 for a net outside 0 to 255).
 * Setting NTCANSIM_GRIPPER_NET=<net> in the environment attaches one with
 * module 12 when the stand-in is first used. A reset detaches it. */
typedef int32_t (*NtcanSimGripperAttachFn)(int32_t net, int32_t module);

/* Sets the gripper of `net` up: the baud-rate code it listens at (frames at
 * another are not seen; 2 unless set) and the delay of each answer, drawn
 * from `shortest_us` to `longest_us` microseconds (1000 to 5000 unless set;
 * answers keep the order of the commands). 0, or -1 when none is attached. */
typedef int32_t (*NtcanSimGripperSetUpFn)(int32_t net, uint32_t baud_code, int32_t shortest_us, int32_t longest_us);

/* Detaches the gripper of `net` (0, or -1 when none was attached). */
typedef int32_t (*NtcanSimGripperDetachFn)(int32_t net);

/* The state of the gripper on `net` (0, or -1 when none is attached). */
typedef int32_t (*NtcanSimGripperStateFn)(int32_t net, NtcanSimGripperState* state);

#ifdef __cplusplus
}
#endif

#endif /* NTCANSIM_H */
