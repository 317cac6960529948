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
 * null; an existing handle gets count 0). Release handles with the helpers at
 * the end of this header.
 *
 * Error codes
 * -----------
 *   5001  the CAN interface library (ntcan.dll; libntcan.so on Linux) cannot
 *         be loaded; `source` names the file and gives the system's reason.
 *   5002  the CAN interface library lacks one of canOpen, canSetBaudrate,
 *         canIdAdd, canIdDelete, canWrite, canRead, canClose; `source` names
 *         the missing ones. Nothing is called in such a library.
 * Result codes of the CAN interface library itself pass unchanged, read as
 * signed 32-bit numbers (0xE0000001, nothing received in time, is -536870911).
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
 * why; no device call does anything).
 *   text, text_size: buffer for a short readiness text, zero-terminated and
 *                    cut to text_size - 1 characters; a null buffer or a
 *                    size of 0 or less writes nothing.
 *   module:          receives the handle of the loaded library module (the
 *                    HMODULE on Windows, the dlopen handle on Linux), or
 *                    null when the library is not ready; may be null.
 */
ORVANE_EXPORT int32_t ORVANE_CALL LVDLLStatus(char* text, int32_t text_size, void** module);
typedef int32_t(ORVANE_CALL* OrvaneLVDLLStatusFn)(char* text, int32_t text_size, void** module);

/* ---- Release helpers (header-only; the library exports no release call) ---- */

static inline void orvane_heap_free_(void* block)
{
    if (block == NULL) return;
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}

/* Number of bytes in a text handle (0 for a null handle or block). */
static inline int32_t orvane_text_length(OrvaneTextHandle text)
{
    int32_t count = 0;
    if (text != NULL && *text != NULL) memcpy(&count, &(*text)->count, sizeof count);
    return count;
}

/* The bytes of a text handle, or null. */
static inline const unsigned char* orvane_text_bytes(OrvaneTextHandle text)
{
    return (text != NULL && *text != NULL) ? (*text)->bytes : NULL;
}

/* Frees the block, then the handle, and sets the variable to null. */
static inline void orvane_release_text(OrvaneTextHandle* text)
{
    OrvaneTextHandle handle = text != NULL ? *text : NULL;
    if (handle == NULL) return;
    orvane_heap_free_(*handle);
    orvane_heap_free_(handle);
    *text = NULL;
}

/* Number of elements in a text array handle. */
static inline int32_t orvane_text_array_length(OrvaneTextArrayHandle array)
{
    int32_t count = 0;
    if (array != NULL && *array != NULL) memcpy(&count, &(*array)->count, sizeof count);
    return count;
}

/* Element i of a text array handle (elements are packed, so read them by copy). */
static inline OrvaneTextHandle orvane_text_array_at(OrvaneTextArrayHandle array, int32_t i)
{
    OrvaneTextHandle element = NULL;
    if (i >= 0 && i < orvane_text_array_length(array))
        memcpy(&element, (const unsigned char*)*array + sizeof(int32_t) + (size_t)i * sizeof element, sizeof element);
    return element;
}

/* Frees every element, then the block, then the handle; sets the variable to null. */
static inline void orvane_release_text_array(OrvaneTextArrayHandle* array)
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
static inline void orvane_release_error(OrvaneErrorRecord* error)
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
