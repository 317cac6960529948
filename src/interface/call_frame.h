// The frame every export runs: reserve the export's working storage, copy the
// inputs in, run the operation, copy the outputs out, release. The copy-out
// step writes `error out`, from the storage; the frame itself writes it only
// to refuse a call of a library that could not prepare itself.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "interface/boundary.h"
#include "interface/readiness.h"
#include "platform/sync.h"

namespace orvane {

template <class Storage> class CallFrame {
public:
    explicit CallFrame(Readiness& readiness = library_readiness()) noexcept : readiness_(readiness) {}

    // While the library is not ready, nothing is read and only `error_out`
    // is written: code 1, from `routine`, with why the preparation failed,
    // so that a refused call can never read as a success. An operation that
    // cannot run (memory short while copying the inputs) writes no output. A
    // second overlapping call of the same export waits for the first.
    template <class CopyIn, class Run, class CopyOut>
    void call(std::string_view routine, OrvaneErrorRecord* error_out, CopyIn&& copy_in, Run&& run,
              CopyOut&& copy_out) noexcept
    {
        if (!readiness_.ready()) {
            refuse(routine, error_out);
            return;
        }
        try {
            const std::lock_guard<platform::Mutex> reserved(mutex_);
            try {
                copy_in(storage_);
                run(storage_);
            } catch (...) {
                return;
            }
            copy_out(static_cast<const Storage&>(storage_));
        } catch (...) {
            // Nothing the output copies throw escapes to the host.
        }
    }

private:
    void refuse(std::string_view routine, OrvaneErrorRecord* error_out) noexcept
    {
        if (error_out == nullptr) return;
        ErrorRecord refusal;
        try {
            std::string why = "the library could not prepare itself: ";
            why.append(readiness_.failure());
            record_failure(refusal, routine, ORVANE_ERROR_INVALID_ARGUMENT, why);
        } catch (...) {
            refusal = {true, ORVANE_ERROR_INVALID_ARGUMENT, {}}; // the code stands without its text
        }
        out::error(refusal, error_out);
    }

    Readiness& readiness_;
    platform::Mutex mutex_;
    Storage storage_{};
};

} // namespace orvane
