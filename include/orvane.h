/*
 * Orvane: the host interface of the work-cell device library.
 *
 * A host loads Orvane.dll (32-bit Windows) or liborvane.so (Linux) and calls
 * its plain C functions. Every device function is synchronous, returns
 * nothing and reports its outcome through an error record:
 *
 *   - `error_in` is the host's current record. A null pointer means "no
 *     error". When it reports an error (status non-zero) the function does no
 *     device work and hands the record back unchanged in `error_out`, so calls
 *     can be chained on one record.
 *   - `error_out` receives the outcome. A null pointer is allowed; the call
 *     still runs and the outcome is lost.
 *
 * Plain C89 or later, or C++98 or later; nothing needs defining first.
 *
 * Records are byte-packed and little-endian; pointers are 32 bits on the
 * Windows target and 64 bits on Linux x86-64, so records holding a handle are
 * wider there.
 *
 * Handles handed to the host
 * --------------------------
 * Texts and variable-length arrays leave the library as handles: a pointer
 * to a pointer to a block that starts with a signed 32-bit element count.
 * Both the handle and the block come from the process heap (HeapAlloc on
 * GetProcessHeap() on Windows, malloc elsewhere) and belong to the host once
 * handed out. An output that already holds a non-null handle is taken to be
 * one this library handed out before and is resized in place; a null one
 * receives a new handle. A host that zero-initialises its records and keeps
 * them across calls therefore causes no allocation in steady state. An error
 * record that reports no error leaves its `source` as it was (null stays
 * null; an existing handle gets count 0). Every other handle output is a
 * handle whatever it holds: an array with no elements is an array handle of
 * count 0, and an empty element of an array of texts a text handle of count
 * 0. Release handles with the helpers at the end of this header.
 *
 * Error codes
 * -----------
 * The OrvaneErrorCode names in orvane_errors.h, included below, one line each
 * on what they mean.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "orvane_errors.h"

#ifdef _WIN32
#include <windows.h>
#define ORVANE_CALL __cdecl
#else
#include <stdlib.h>
#define ORVANE_CALL
#endif

#if defined(ORVANE_BUILDING_LIBRARY) && !defined(_WIN32)
#define ORVANE_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* A text block: `count` bytes follow the count; no terminating zero. */
typedef struct OrvaneText {
    int32_t count;
    unsigned char bytes[1];
} OrvaneText;
typedef OrvaneText** OrvaneTextHandle;

/* An array block of `count` text handles, packed after the count. */
typedef struct OrvaneTextArray {
    int32_t count;
    OrvaneTextHandle elements[1];
} OrvaneTextArray;
typedef OrvaneTextArray** OrvaneTextArrayHandle;

/* 9 bytes on the 32-bit target: status at 0, code at 1, source at 5. */
typedef struct OrvaneErrorRecord {
    uint8_t status;          /* 0 no error, anything else: error */
    int32_t code;            /* 0 when there is none */
    OrvaneTextHandle source; /* where and why; null means empty */
} OrvaneErrorRecord;

#pragma pack(pop)

/*
 * Readiness query. Prepares the library on first use (once) and returns 0
 * when it accepts calls; 1 when its preparation failed (the text then says
 * why, and every device call refuses: it reads nothing and writes only
 * error_out, code 1, "<function><ERR>\nthe library could not prepare
 * itself: <why>").
 *   text, text_size: buffer for a short readiness text, zero-terminated and
 *                    cut to text_size - 1 characters; a null buffer or a
 *                    size of 0 or less writes nothing.
 *   module:          receives the handle of the loaded library module (the
 *                    HMODULE on Windows, the dlopen handle on Linux), or
 *                    null when the library is not ready; may be null.
 */
ORVANE_EXPORT int32_t ORVANE_CALL LVDLLStatus(char* text, int32_t text_size, void** module);
typedef int32_t(ORVANE_CALL* OrvaneLVDLLStatusFn)(char* text, int32_t text_size, void** module);

/* ---- Device addresses ----
 *
 * initFTSensor and initOlimex take the device's address as text (IP):
 *   - a dotted IPv4 address of four decimal numbers 0 to 255
 *     ("192.168.1.20"). A leading zero reads as decimal where octal reads
 *     the same ("192.168.001.002"); "010" (8 to some readers, 10 to others)
 *     and "08" (no octal) are refused;
 *   - or a host name, looked up by the system ("sensor.cell.local").
 * Blanks, tabs and line ends around the text are ignored ("192.168.1.20\n").
 * Any other text gives address 0 and no error at init: a partial quad such
 * as "1.2.3", a number above 255, numbers in C's notation ("0x7f.0.0.2",
 * "2130706434"), a blank inside, a name that does not resolve. The library
 * reads these itself, the same on every system; only a possible host name
 * reaches the system's resolver. The first read, bias or write of address 0
 * then fails at once with code 1 (ORVANE_ERROR_INVALID_ARGUMENT).
 *
 * A device in 127.0.0.0/8 (a simulator on this machine) is listened for on
 * loopback only; any other device on every local address of the fixed port,
 * so that it is heard through whichever interface reaches it, also one
 * whose link was down at init, and when it sends to a broadcast address.
 * Datagrams from any other sender than the device's address are dropped.
 */

/* ---- Force/torque sensor ----
 *
 * Calling order: initFTSensor, then any number of readFTSensor and
 * biasFTSensor, then closeFTSensor. A read sends one request and waits for
 * one reply, 1 ms each, so it returns within a few milliseconds whether or
 * not the sensor answers. Sensor port 49152, on the sensor and locally.
 *
 * Error codes: OrvaneErrorCode (orvane_errors.h), network steps.
 */

/* Sensor Connection Data: 10 bytes. Returned by initFTSensor and passed back
 * unchanged. A connection ID is never reused while the library stays loaded,
 * so a record kept after close names nothing. */
#pragma pack(push, 1)
typedef struct OrvaneSensorConnectionData {
    uint32_t net_address;   /* IPv4, first octet in the most significant byte */
    uint16_t port;          /* always 49152 */
    uint32_t connection_id; /* 0 names no connection */
} OrvaneSensorConnectionData;
#pragma pack(pop)

/*
 * Resolves IP (host name or dotted IPv4; null means empty) and opens the
 * sensor's endpoint on local port 49152. A text that does not resolve gives
 * address 0 and no error here; the first read or bias then fails with code 1.
 * With an incoming error: a record of zeros, nothing opened. A null
 * `connection` opens nothing and fails with code 1.
 */
ORVANE_EXPORT void ORVANE_CALL initFTSensor(const char* IP, OrvaneSensorConnectionData* connection,
                                            const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

/*
 * Asks for one sample ("Aquire once") and waits 1 ms for the reply.
 *   header:  receives an array handle of three text handles, each holding one
 *            raw 4-byte field: RDT sequence number, internal sequence number,
 *            status word (big-endian, as sent). Empty after an incoming error.
 *   forces, forces_count:   Fx, Fy, Fz in N. The count holds the buffer's
 *            capacity on entry and receives the number written (3 after a
 *            read, 0 after an incoming error); a null buffer with a count
 *            receives the number produced.
 *   torques, torques_count: Tx, Ty, Tz in N·m, likewise.
 * A failed exchange (time-out 56 included) gives zeros and reports the error.
 * A reply shorter than the sensor's 36 bytes is no sample: code 62, and the
 * outputs decoded as far as the reply goes (missing bytes read as 0).
 */
ORVANE_EXPORT void ORVANE_CALL readFTSensor(const OrvaneSensorConnectionData* connection_in,
                                            OrvaneTextArrayHandle* header, double* forces, int32_t* forces_count,
                                            double* torques, int32_t* torques_count, const OrvaneErrorRecord* error_in,
                                            OrvaneErrorRecord* error_out);

/* Sends "Set Bias" (1 ms limit); no reply is awaited. */
ORVANE_EXPORT void ORVANE_CALL biasFTSensor(const OrvaneSensorConnectionData* connection_in,
                                            const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

/* Sends "Stop streaming" (25 s limit; skipped with an incoming error), then
 * closes the endpoint in every case. A call on it in another thread, waiting
 * or sending, ends at once with code 66. */
ORVANE_EXPORT void ORVANE_CALL closeFTSensor(const OrvaneSensorConnectionData* connection_in,
                                             const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

typedef void(ORVANE_CALL* OrvaneInitFTSensorFn)(const char*, OrvaneSensorConnectionData*, const OrvaneErrorRecord*,
                                                OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneReadFTSensorFn)(const OrvaneSensorConnectionData*, OrvaneTextArrayHandle*, double*,
                                                int32_t*, double*, int32_t*, const OrvaneErrorRecord*,
                                                OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneBiasFTSensorFn)(const OrvaneSensorConnectionData*, const OrvaneErrorRecord*,
                                                OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneCloseFTSensorFn)(const OrvaneSensorConnectionData*, const OrvaneErrorRecord*,
                                                 OrvaneErrorRecord*);

/* ---- I/O card ----
 *
 * Calling order: initOlimex, then writeOlimex and readOlimex in any order,
 * then closeOlimex. The card streams its datagrams on its own (to local port
 * 5556; offsets go to the card's port 5555), so nothing is asked for: a read
 * takes the oldest datagram from the card waiting on the endpoint, or waits
 * up to 1000 ms for the next one. Call readOlimex from a loop of its own and
 * writeOlimex from another; both may run at the same time on one record, and
 * closeOlimex from a third thread ends a waiting read at once (code 66).
 *
 * A read that runs out of time is no error: it gives seven zeros in each list
 * and error_out reports no error. Other codes: OrvaneErrorCode (orvane_errors.h).
 */

/* Card Connection Data: 12 bytes. Returned by initOlimex and passed back
 * unchanged. A connection ID is never reused while the library stays loaded,
 * so a record kept after close names nothing. */
#pragma pack(push, 1)
typedef struct OrvaneCardConnectionData {
    uint32_t net_address;   /* IPv4, first octet in the most significant byte */
    uint16_t port_read;     /* the local port, 5556 */
    uint16_t port_send;     /* the card's port, always 5555 */
    uint32_t connection_id; /* 0 names no connection */
} OrvaneCardConnectionData;
#pragma pack(pop)

/*
 * Resolves IP (host name or dotted IPv4; null means empty) and opens the
 * card's endpoint on local port 5556. Sends nothing. A text that does not
 * resolve gives address 0 and no error here; the first read or write then
 * fails at once with code 1. With an incoming error: {0, 0, 5555, 0}, nothing opened. A null
 * `connection` opens nothing and fails with code 1.
 */
ORVANE_EXPORT void ORVANE_CALL initOlimex(const char* IP, OrvaneCardConnectionData* connection,
                                          const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

/*
 * Takes the card's next datagram (up to 1000 ms); datagrams of any other
 * sender are dropped.
 *   Main_Olimex, Main_Olimex_count:   the seven main-controller values. The
 *            count holds the buffer's capacity on entry and receives the
 *            number written (7, or 0 after an incoming error); a null buffer
 *            with a count receives the number produced.
 *   Servo_Olimex, Servo_Olimex_count: the seven servo values, likewise.
 * A failed read gives zeros and reports the error.
 */
ORVANE_EXPORT void ORVANE_CALL readOlimex(const OrvaneCardConnectionData* connection_in, int32_t* Main_Olimex,
                                          int32_t* Main_Olimex_count, int32_t* Servo_Olimex,
                                          int32_t* Servo_Olimex_count, const OrvaneErrorRecord* error_in,
                                          OrvaneErrorRecord* error_out);

/*
 * Sends one datagram with the Computer_Olimex_count offsets, then each one
 * negated, 4 bytes little-endian each (1 ms limit); no answer is awaited. A
 * null Computer_Olimex sends an empty datagram. More than 8188 offsets (more
 * than one datagram carries) fail with 113 before the array is read.
 */
ORVANE_EXPORT void ORVANE_CALL writeOlimex(const OrvaneCardConnectionData* connection_in,
                                           const int32_t* Computer_Olimex, int32_t Computer_Olimex_count,
                                           const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

/* Closes the endpoint in every case, also with an incoming error. */
ORVANE_EXPORT void ORVANE_CALL closeOlimex(const OrvaneCardConnectionData* connection_in,
                                           const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

typedef void(ORVANE_CALL* OrvaneInitOlimexFn)(const char*, OrvaneCardConnectionData*, const OrvaneErrorRecord*,
                                              OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneReadOlimexFn)(const OrvaneCardConnectionData*, int32_t*, int32_t*, int32_t*, int32_t*,
                                              const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneWriteOlimexFn)(const OrvaneCardConnectionData*, const int32_t*, int32_t,
                                               const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneCloseOlimexFn)(const OrvaneCardConnectionData*, const OrvaneErrorRecord*,
                                               OrvaneErrorRecord*);
/* ---- Gripper ----
 *
 * Calling order: initGripper, then any number of writeGripper, movposGripper,
 * gripGripper and readGripper in any order, then closeGripper. The gripper is
 * module 12 on the CAN net given to initGripper: frames go out on 0x50C, its
 * answers come on 0x70C and its error reports on 0x30C. The channel runs at
 * 500 kbit/s with queues of 256 frames, 1000 ms to send a frame and 1 ms to
 * receive one.
 *
 * Error codes: OrvaneErrorCode (orvane_errors.h), CAN channel.
 */

/* Gripper Connection Data: 16 bytes on every target. Returned by initGripper
 * and passed back unchanged; no later call changes it. */
#pragma pack(push, 1)
typedef struct OrvaneGripperConnectionData {
    int32_t can_handle; /* the channel; -1 when init failed to open it or received an error */
    int32_t send_id;    /* 0x50C */
    int32_t receive_id; /* 0x70C, for the host: reads return frames of every sender */
    int32_t error_id;   /* 0x30C, likewise */
} OrvaneGripperConnectionData;
#pragma pack(pop)

/* The records' sizes, checked in the host's own compile: a host built with
 * other packing fails to compile here instead of corrupting memory. A negative
 * array size is the check C89 and C++ compilers alike refuse. */
#define ORVANE_CHECK_SIZE_(name, condition) typedef char orvane_size_check_##name##_[(condition) ? 1 : -1]
ORVANE_CHECK_SIZE_(sensor_connection, sizeof(OrvaneSensorConnectionData) == 10);
ORVANE_CHECK_SIZE_(card_connection, sizeof(OrvaneCardConnectionData) == 12);
ORVANE_CHECK_SIZE_(gripper_connection, sizeof(OrvaneGripperConnectionData) == 16);
/* 9 bytes on the 32-bit target, 13 with 64-bit pointers */
ORVANE_CHECK_SIZE_(error_record, sizeof(OrvaneErrorRecord) == 5 + sizeof(OrvaneTextHandle));
#undef ORVANE_CHECK_SIZE_

/*
 * Opens a channel on net `can_net_id`, enables reception of identifiers 0 to
 * 2046 and sends the two opening messages (06 95 00 00 00 00 00, then 01 8B).
 * With an incoming error: {-1, 0, 0, 0}, nothing opened. A null `connection`
 * opens nothing and fails with code 1. A failure after the
 * open leaves the channel open (its handle is returned); closeGripper with a
 * clear record closes it.
 */
ORVANE_EXPORT void ORVANE_CALL initGripper(int32_t can_net_id, OrvaneGripperConnectionData* connection,
                                           const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

/*
 * Sends one frame on send_id: `message_length` as its data length code and
 * the first 8 of the `data_count` bytes at `data` (zeros where fewer; a null
 * `data` sends zeros). The two are not compared.
 */
ORVANE_EXPORT void ORVANE_CALL writeGripper(const OrvaneGripperConnectionData* connection_in, uint8_t message_length,
                                            const uint8_t* data, int32_t data_count, const OrvaneErrorRecord* error_in,
                                            OrvaneErrorRecord* error_out);

/*
 * Moves to a position: four frames, sent in order; a failed frame stops the
 * rest. Each value is first forced into its range (a NaN is sent as it is):
 * position -0.2 to 68.2 mm, velocity 0 to 82 mm/s, acceleration 0 to
 * 328 mm/s^2, jerk 0 to 10000 mm/s^3, current 0 to 6.5 A. Note the argument
 * order: jerk before current.
 */
ORVANE_EXPORT void ORVANE_CALL movposGripper(const OrvaneGripperConnectionData* connection_in, float position_mm,
                                             float velocity_mm_s, float acceleration_mm_s2, float jerk_mm_s3,
                                             float max_current_A, const OrvaneErrorRecord* error_in,
                                             OrvaneErrorRecord* error_out);

/* Grips: two frames; current -6.5 to 6.5 A (the sign gives the direction),
 * velocity 0 to 82 mm/s. */
ORVANE_EXPORT void ORVANE_CALL gripGripper(const OrvaneGripperConnectionData* connection_in, float current_A,
                                           float max_velocity_mm_s, const OrvaneErrorRecord* error_in,
                                           OrvaneErrorRecord* error_out);

/*
 * Takes one received frame, waiting at most 1 ms, so it may be polled.
 *   can_identifier, message_length: the frame's identifier and data length.
 *   data, data_capacity: the frame's 8 data bytes, min(8, capacity) of them
 *            copied; message_length tells how many are valid.
 *   cmsgs, cmsgs_capacity: the message log, cut to capacity - 1 characters
 *            and zero-terminated (nothing written for a capacity of 0 or less).
 * The message log is one text shared by every connection, empty when the
 * library is loaded: a line per received frame, newest first, each ended by
 * CR LF, like "14:03:07.125   ID: 70C   Length: 3   Data: 02B001" (local
 * time, upper-case hex, the identifier at least 3 digits, at most 8 data
 * bytes). It keeps the newest 64 KiB of lines; older lines are dropped whole.
 * Nothing received within 1 ms is no error: the log stays as it was and the
 * outputs are identifier 0, length 8, data 01 02 03 04 05 06 07 08. Another
 * failure is reported and leaves the log as it was. With an incoming error
 * nothing is read: identifier 0, length 0, no data bytes, an empty text.
 */
ORVANE_EXPORT void ORVANE_CALL readGripper(const OrvaneGripperConnectionData* connection_in, int32_t* can_identifier,
                                           uint8_t* message_length, uint8_t* data, int32_t data_capacity, char* cmsgs,
                                           int32_t cmsgs_capacity, const OrvaneErrorRecord* error_in,
                                           OrvaneErrorRecord* error_out);

/*
 * Sends the closing message (01 90), waits 500 ms in every case, then
 * disables reception and closes the channel. With an incoming error, or
 * after a failure on the way, the channel stays open and the record comes
 * back with that error.
 */
ORVANE_EXPORT void ORVANE_CALL closeGripper(const OrvaneGripperConnectionData* connection_in,
                                            const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out);

typedef void(ORVANE_CALL* OrvaneInitGripperFn)(int32_t, OrvaneGripperConnectionData*, const OrvaneErrorRecord*,
                                               OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneWriteGripperFn)(const OrvaneGripperConnectionData*, uint8_t, const uint8_t*, int32_t,
                                                const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneMovposGripperFn)(const OrvaneGripperConnectionData*, float, float, float, float, float,
                                                 const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneGripGripperFn)(const OrvaneGripperConnectionData*, float, float,
                                               const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneReadGripperFn)(const OrvaneGripperConnectionData*, int32_t*, uint8_t*, uint8_t*,
                                               int32_t, char*, int32_t, const OrvaneErrorRecord*, OrvaneErrorRecord*);
typedef void(ORVANE_CALL* OrvaneCloseGripperFn)(const OrvaneGripperConnectionData*, const OrvaneErrorRecord*,
                                                OrvaneErrorRecord*);

/* ---- Release helpers (header-only; the library exports no release call) ---- */

/* C89 has no `inline`; its compilers' own spellings keep unused helpers
 * free of warnings. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define ORVANE_INLINE_ inline
#elif defined(__GNUC__)
#define ORVANE_INLINE_ __inline__
#elif defined(_MSC_VER)
#define ORVANE_INLINE_ __inline
#else
#define ORVANE_INLINE_
#endif

static ORVANE_INLINE_ void orvane_heap_free_(void* block)
{
    if (block == NULL) return;
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}

/* Number of bytes in a text handle (0 for a null handle or block). */
static ORVANE_INLINE_ int32_t orvane_text_length(OrvaneTextHandle text)
{
    int32_t count = 0;
    if (text != NULL && *text != NULL) memcpy(&count, &(*text)->count, sizeof count);
    return count;
}

/* The bytes of a text handle, or null. */
static ORVANE_INLINE_ const unsigned char* orvane_text_bytes(OrvaneTextHandle text)
{
    return (text != NULL && *text != NULL) ? (*text)->bytes : NULL;
}

/* Frees the block, then the handle, and sets the variable to null. */
static ORVANE_INLINE_ void orvane_release_text(OrvaneTextHandle* text)
{
    OrvaneTextHandle handle = text != NULL ? *text : NULL;
    if (handle == NULL) return;
    orvane_heap_free_(*handle);
    orvane_heap_free_(handle);
    *text = NULL;
}

/* Number of elements in a text array handle. */
static ORVANE_INLINE_ int32_t orvane_text_array_length(OrvaneTextArrayHandle array)
{
    int32_t count = 0;
    if (array != NULL && *array != NULL) memcpy(&count, &(*array)->count, sizeof count);
    return count;
}

/* Element i of a text array handle (elements are packed, so read them by copy). */
static ORVANE_INLINE_ OrvaneTextHandle orvane_text_array_at(OrvaneTextArrayHandle array, int32_t i)
{
    OrvaneTextHandle element = NULL;
    if (i >= 0 && i < orvane_text_array_length(array))
        memcpy(&element, (const unsigned char*)*array + sizeof(int32_t) + (size_t)i * sizeof element, sizeof element);
    return element;
}

/* Frees every element, then the block, then the handle; sets the variable to null. */
static ORVANE_INLINE_ void orvane_release_text_array(OrvaneTextArrayHandle* array)
{
    int32_t i, count;
    OrvaneTextArrayHandle handle = array != NULL ? *array : NULL;
    if (handle == NULL) return;
    count = orvane_text_array_length(handle);
    for (i = 0; i < count; ++i) {
        OrvaneTextHandle element = orvane_text_array_at(handle, i);
        orvane_release_text(&element);
    }
    orvane_heap_free_(*handle);
    orvane_heap_free_(handle);
    *array = NULL;
}

/* Releases the source of an error record and resets it to "no error". */
static ORVANE_INLINE_ void orvane_release_error(OrvaneErrorRecord* error)
{
    OrvaneTextHandle source;
    if (error == NULL) return;
    memcpy(&source, &error->source, sizeof source);
    orvane_release_text(&source);
    memset(error, 0, sizeof *error);
}

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
