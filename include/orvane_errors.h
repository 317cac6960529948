/*
 * Orvane: the codes the library puts into OrvaneErrorRecord.code, each named
 * once. orvane.h includes this header; the library, its tools and its
 * bindings take the values from here. Plain C, with no system header, so
 * that any layer of the library can include it.
 *
 * With a code, `source` names the routine, then "<ERR>", a line feed and
 * what failed, with the system's own text where there is one.
 */
#ifndef ORVANE_ERRORS_H
#define ORVANE_ERRORS_H

enum OrvaneErrorCode {
    ORVANE_NO_ERROR = 0,

    /* Network steps (sensor and I/O card). */

    /* a connection ID that names no open endpoint (never issued, or closed),
     * or a device address of 0.0.0.0 (an IP text that did not resolve at
     * init); also every device call of a library that could not prepare
     * itself (LVDLLStatus says why) */
    ORVANE_ERROR_INVALID_ARGUMENT = 1,
    /* an ill-formed network address */
    ORVANE_ERROR_BAD_ADDRESS = 54,
    /* nothing arrived (or could be sent) within the limit; the card's read
     * clears it */
    ORVANE_ERROR_TIMEOUT = 56,
    /* the local port is held by another endpoint or program */
    ORVANE_ERROR_PORT_IN_USE = 60,
    /* out of memory, or every endpoint of the library's table is open */
    ORVANE_ERROR_OUT_OF_MEMORY = 61,
    /* any other failure of the system's networking; also a sensor reply
     * shorter than a sample (36 bytes) */
    ORVANE_ERROR_NETWORK = 62,
    /* the endpoint was closed while the call was under way on it (waiting,
     * or sending) */
    ORVANE_ERROR_CLOSED = 66,
    /* a datagram longer than the longest the operation accepts */
    ORVANE_ERROR_DATAGRAM_TOO_LARGE = 113,

    /* CAN channel (gripper). Result codes of the CAN interface library
     * itself pass unchanged, read as signed 32-bit numbers. */

    /* the CAN interface library (ntcan.dll; libntcan.so on Linux) cannot be
     * loaded; `source` names the file and gives the system's reason */
    ORVANE_ERROR_CAN_LIBRARY_MISSING = 5001,
    /* the CAN interface library lacks one of canOpen, canSetBaudrate,
     * canIdAdd, canIdDelete, canWrite, canRead, canClose; `source` names the
     * missing ones, and nothing is called in such a library */
    ORVANE_ERROR_CAN_FUNCTION_MISSING = 5002,
    /* the CAN interface library's own code for a read that received nothing
     * within the receive time-out (0xE0000001 read as signed); the gripper's
     * read clears it */
    ORVANE_ERROR_CAN_RECEIVE_TIMEOUT = -536870911
};

#endif /* ORVANE_ERRORS_H */
