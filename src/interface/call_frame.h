// The frame every export runs: reserve the export's working storage, copy the
// inputs in, run the operation, copy the outputs out, release. The frame
// itself never writes `error out`; the copy-out step does, from the storage.
#pragma once

#include <mutex>

#include "interface/readiness.h"

namespace orvane {

template <class Storage> class CallFrame {
public:
    explicit CallFrame(Readiness& readiness = library_readiness()) noexcept : readiness_(readiness) {}

    // Storage cannot be reserved while the library is not ready: nothing is
    // read or written. An operation that cannot run (memory short while
    // copying the inputs) writes no output. A second overlapping call of the
    // same export waits for the first.
    template <class CopyIn, class Run, class CopyOut>
    void call(CopyIn&& copy_in, Run&& run, CopyOut&& copy_out) noexcept
    {
        if (!readiness_.ready()) return;
        try {
            const std::lock_guard<std::mutex> reserved(mutex_);
            try {
                copy_in(storage_);
                run(storage_);
            } catch (...) {
                return;
            }
            copy_out(static_cast<const Storage&>(storage_));
        } catch (...) {
            // std::system_error from the lock: the storage could not be reserved.
        }
    }

private:
    Readiness& readiness_;
    std::mutex mutex_;
    Storage storage_{};
};

} // namespace orvane
