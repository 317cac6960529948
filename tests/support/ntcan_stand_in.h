// The stand-in CAN interface library as tests drive it: binds the CAN
// routines to one build of it, loads that same module once more for its
// control functions, and starts every test on an empty bus of the test's
// own: no other program's frames reach it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "can/interface_library.h"
#include "ntcansim.h"
#include "platform/shared_library.h"

namespace orvane::testing {

class NtcanStandIn {
public:
    // `file` empty: the interface library by its ordinary name, found beside
    // the test (Windows) or on the test's library path.
    explicit NtcanStandIn(std::string file = {})
    {
        can::rebind_for_tests(file);
        if (file.empty()) file = can::default_library_file();
        std::string why;
        library_ = platform::load_library(file, why);
        if (library_ == nullptr) throw std::runtime_error("cannot load the stand-in " + file + ": " + why);
        resolve(reset_, "ntcansim_reset");
        resolve(journal_size_, "ntcansim_journal_size");
        resolve(journal_entry_, "ntcansim_journal_entry");
        resolve(fail_, "ntcansim_fail");
        resolve(deliver_, "ntcansim_deliver");
        resolve(enabled_, "ntcansim_enabled");
        resolve(open_channels_, "ntcansim_open_channels");
        resolve(variant_, "ntcansim_variant");
        resolve(gripper_attach_, "ntcansim_gripper_attach");
        resolve(gripper_detach_, "ntcansim_gripper_detach");
        resolve(gripper_state_, "ntcansim_gripper_state");
        resolve(gripper_set_up_, "ntcansim_gripper_set_up");
        resolve(share_, "ntcansim_share");
        resolve(virtual_time_, "ntcansim_virtual_time");
        resolve(advance_, "ntcansim_advance");
        resolve(now_, "ntcansim_now");
        share_(0);
    }
    NtcanStandIn(const NtcanStandIn&) = delete;
    NtcanStandIn& operator=(const NtcanStandIn&) = delete;
    ~NtcanStandIn()
    {
        reset_();
        can::rebind_for_tests({});
        platform::unload_library(library_);
    }

    void reset() const { reset_(); }
    // Resets, then shares the nets through the hub (true) or keeps them the test's own.
    void share(bool shared) const { share_(shared ? 1 : 0); }
    // Resets, then runs the test's own nets on a virtual clock from 0 (true)
    // or on the steady clock.
    void virtual_time(bool on) const { virtual_time_(on ? 1 : 0); }
    // Moves the virtual clock on, letting out the answers due meanwhile.
    void advance(std::chrono::microseconds by) const { ASSERT_EQ(advance_(by.count()), 0) << "not in virtual time"; }
    // The bus's time.
    [[nodiscard]] std::chrono::microseconds now() const { return std::chrono::microseconds(now_()); }
    [[nodiscard]] std::string variant() const { return variant_(); }
    [[nodiscard]] std::int32_t open_channels() const { return open_channels_(); }
    [[nodiscard]] std::int32_t enabled(std::int32_t handle, std::int32_t identifier) const
    {
        return enabled_(handle, identifier);
    }
    void fail(const char* function, std::int32_t call_number, std::uint32_t result) const
    {
        ASSERT_EQ(fail_(function, call_number, result), 0) << function;
    }
    std::int32_t deliver(std::int32_t net, std::int32_t identifier, std::uint8_t length,
                         const std::array<std::uint8_t, 8>& data) const
    {
        std::array<std::uint8_t, 16> record{};
        for (int i = 0; i < 4; ++i)
            record[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(identifier) >> (8 * i));
        record[4] = length;
        std::copy(data.begin(), data.end(), record.begin() + 8);
        return deliver_(net, record.data());
    }

    void attach_gripper(std::int32_t net, std::int32_t module = 12) const
    {
        ASSERT_EQ(gripper_attach_(net, module), 0) << net;
    }
    // Its baud-rate code and the delay of its answers, in microseconds.
    void set_up_gripper(std::int32_t net, std::uint32_t baud_code, std::int32_t shortest_us,
                        std::int32_t longest_us) const
    {
        ASSERT_EQ(gripper_set_up_(net, baud_code, shortest_us, longest_us), 0) << net;
    }
    [[nodiscard]] bool detach_gripper(std::int32_t net) const { return gripper_detach_(net) == 0; }
    // EXPECT, since ASSERT cannot be used in a function that returns a value. Without a gripper
    // the test fails but goes on with the state as initialised to zero.
    [[nodiscard]] NtcanSimGripperState gripper(std::int32_t net) const
    {
        NtcanSimGripperState state{};
        EXPECT_EQ(gripper_state_(net, &state), 0) << "no gripper on net " << net;
        return state;
    }

    [[nodiscard]] std::int32_t journal_size() const { return journal_size_(); }
    // The calls from `first` on.
    [[nodiscard]] std::vector<NtcanSimCall> journal(std::int32_t first = 0) const
    {
        std::vector<NtcanSimCall> calls;
        NtcanSimCall call{};
        // Runs until the module refuses an index, so no size is needed and a start at the end
        // gives an empty list. Passing a journal_size() taken earlier yields just the calls made
        // since.
        for (std::int32_t i = first; journal_entry_(i, &call) == 0; ++i)
            calls.push_back(call);
        return calls;
    }
    [[nodiscard]] std::vector<std::string> functions(std::int32_t first = 0) const
    {
        std::vector<std::string> names;
        for (const NtcanSimCall& call : journal(first))
            names.emplace_back(call.function);
        return names;
    }

private:
    // Deduces the pointer type from the member it fills. The cast checks nothing, so name and
    // member type must agree with the module's declaration; a missing name throws here rather than
    // leaving a null pointer to be called later.
    template <class Function> void resolve(Function& function, const char* name)
    {
        void* address = platform::find_function(library_, name);
        if (address == nullptr) throw std::runtime_error(std::string("the stand-in has no ") + name);
        function = reinterpret_cast<Function>(address);
    }

    void* library_ = nullptr;
    NtcanSimResetFn reset_ = nullptr;
    NtcanSimJournalSizeFn journal_size_ = nullptr;
    NtcanSimJournalEntryFn journal_entry_ = nullptr;
    NtcanSimFailFn fail_ = nullptr;
    NtcanSimDeliverFn deliver_ = nullptr;
    NtcanSimEnabledFn enabled_ = nullptr;
    NtcanSimOpenChannelsFn open_channels_ = nullptr;
    NtcanSimVariantFn variant_ = nullptr;
    NtcanSimGripperAttachFn gripper_attach_ = nullptr;
    NtcanSimGripperDetachFn gripper_detach_ = nullptr;
    NtcanSimGripperStateFn gripper_state_ = nullptr;
    NtcanSimGripperSetUpFn gripper_set_up_ = nullptr;
    NtcanSimShareFn share_ = nullptr;
    NtcanSimVirtualTimeFn virtual_time_ = nullptr;
    NtcanSimAdvanceFn advance_ = nullptr;
    NtcanSimNowFn now_ = nullptr;
};

} // namespace orvane::testing
