// Three pieces of the C++ runtime that the DLL brings itself, in place of
// the toolchain's (cxx_runtime.cpp says why): the lookup of its unwind
// tables, the per-thread records of exceptions in flight, and the guards
// of function-local statics. The load hooks hand them their notifications.
#pragma once

namespace orvane::platform {

// A thread ends: what it kept of this library's exceptions is released.
void release_thread_runtime() noexcept;

// The library is unloaded: every thread's records and the TLS slot go back.
void release_runtime_at_unload() noexcept;

} // namespace orvane::platform
