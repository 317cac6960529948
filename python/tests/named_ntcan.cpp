// Nothing of its own: a libntcan.so by soname whose functions are those of
// the stand-in it depends on, for the tests that name the CAN interface
// library's file on Linux (the stand-in itself has no soname, on purpose).
