// Closes that meet calls anywhere on their way, through the built library
// against both simulated devices: one thread reads and biases the sensor,
// another writes and reads the card, a third closes and reopens both all the
// while. A call that a close ends reports 66 wherever the close met it (in a
// wait, or between the check for a close and the system's send); one that
// comes after the close names no endpoint (1); nothing else may show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"
#include "support/sim_control.h"

namespace {

using namespace std::chrono_literals;
using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;

// Every code the calls reported, with the first source of each.
class Outcomes {
public:
    void add(const OrvaneErrorRecord& error)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        Seen& seen = codes_[code_of(error)];
        if (seen.count++ == 0) seen.source = text_of(error.source);
    }
    std::string summary() const
    {
        std::string text;
        for (const auto& [code, seen] : codes_)
            text += "code " + std::to_string(code) + ": " + std::to_string(seen.count) + " (" + seen.source + ")\n";
        return text;
    }
    int count(std::int32_t code) const
    {
        const auto found = codes_.find(code);
        return found == codes_.end() ? 0 : found->second.count;
    }
    int count_other_than(std::initializer_list<std::int32_t> allowed) const
    {
        int others = 0;
        for (const auto& [code, seen] : codes_)
            if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) others += seen.count;
        return others;
    }

private:
    struct Seen {
        int count = 0;
        std::string source;
    };
    mutable std::mutex mutex_;
    std::map<std::int32_t, Seen> codes_;
};

TEST(CloseRace, ACallThatACloseEndsReports66OnEveryPath)
{
    OrvaneLibrary lib{};
    char why[512] = "";
    ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    orvane::testing::SensorSim sensor;
    orvane::testing::CardSim card;
    sensor.reset();
    card.reset();
    card.rate(1000);

    OrvaneErrorRecord error{};
    OrvaneSensorConnectionData sensor_record{};
    OrvaneCardConnectionData card_record{};
    lib.initFTSensor(sensor.address().c_str(), &sensor_record, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    lib.initOlimex(card.address().c_str(), &card_record, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    // The workers take the records as they are now: the IDs change at every reopen.
    std::atomic<std::uint32_t> sensor_id{sensor_record.connection_id}, card_id{card_record.connection_id};

    Outcomes outcomes;
    std::atomic<bool> stop{false};
    std::thread sensor_worker([&] {
        OrvaneSensorConnectionData record = sensor_record;
        OrvaneErrorRecord e{};
        OrvaneTextArrayHandle header = nullptr;
        while (!stop) {
            record.connection_id = sensor_id;
            std::array<double, 3> forces{}, torques{};
            std::int32_t forces_count = 3, torques_count = 3;
            lib.readFTSensor(&record, &header, forces.data(), &forces_count, torques.data(), &torques_count, nullptr,
                             &e);
            outcomes.add(e);
            lib.biasFTSensor(&record, nullptr, &e);
            outcomes.add(e);
        }
        orvane_release_text_array(&header);
        orvane_release_error(&e);
    });
    std::thread card_worker([&] {
        OrvaneCardConnectionData record = card_record;
        OrvaneErrorRecord e{};
        const std::int32_t offsets[7] = {1, 2, 3, 4, 5, 6, 7};
        while (!stop) {
            record.connection_id = card_id;
            lib.writeOlimex(&record, offsets, 7, nullptr, &e);
            outcomes.add(e);
            std::array<std::int32_t, 7> main{}, servo{};
            std::int32_t main_count = 7, servo_count = 7;
            lib.readOlimex(&record, main.data(), &main_count, servo.data(), &servo_count, nullptr, &e);
            outcomes.add(e);
        }
        orvane_release_error(&e);
    });

    // Closes and reopens until enough calls have met a close, or time is up.
    int rounds = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!failed(error) && rounds < 4000 && std::chrono::steady_clock::now() < until) {
        ++rounds;
        lib.closeFTSensor(&sensor_record, &error, &error);
        lib.initFTSensor(sensor.address().c_str(), &sensor_record, &error, &error);
        sensor_id = sensor_record.connection_id;
        lib.closeOlimex(&card_record, &error, &error);
        lib.initOlimex(card.address().c_str(), &card_record, &error, &error);
        card_id = card_record.connection_id;
        std::this_thread::sleep_for(std::chrono::microseconds(rounds % 200));
    }
    EXPECT_FALSE(failed(error)) << "closing and reopening: " << text_of(error.source);
    stop = true;
    sensor_worker.join();
    card_worker.join();
    card.rate(0);
    lib.closeFTSensor(&sensor_record, nullptr, nullptr);
    lib.closeOlimex(&card_record, nullptr, nullptr);
    orvane_release_error(&error);
    orvane_unload(&lib);

    std::cout << rounds << " closes of each device\n" << outcomes.summary();
    EXPECT_EQ(outcomes.count_other_than({0, ORVANE_ERROR_INVALID_ARGUMENT, ORVANE_ERROR_TIMEOUT, ORVANE_ERROR_CLOSED}),
              0)
        << outcomes.summary();
    EXPECT_GT(outcomes.count(0), 0) << "no call got through: the race was not run";
}

} // namespace
