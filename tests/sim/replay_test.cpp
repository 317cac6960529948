// The recording's text (sim/replay) and the replays of the sensor and the
// card apart from their sockets, with the times handed in.
#include "ftsensor/sensor_replay.h"
#include "iocard/card_replay.h"
#include "replay/recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace recording = orvane::sim::recording;
using namespace std::chrono_literals;
using orvane::sim::Clock;
using orvane::sim::Outgoing;
using orvane::sim::Peer;
using recording::Entry;
using recording::Kind;

// The one request here that takes an entry from the sensor's recording; set_bias below differs
// from it and is only counted.
const std::vector<std::uint8_t> aquire_once = {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const std::vector<std::uint8_t> set_bias = {0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00};
const Peer host{0x7F000001, 49152};

// Puts a whole recording together from the writer's own functions: header, one line per entry in
// the order given, then the end line.
std::string sensor_text(const std::vector<Entry>& entries, std::int64_t end_us)
{
    std::string text = recording::header_text(recording::Device::sensor, "127.0.0.2", "2026-01-02T03:04:05.000001Z");
    for (const Entry& e : entries)
        text += recording::entry_line(e);
    return text + recording::end_line(end_us);
}

TEST(RecordingText, WhatIsWrittenParsesBackTheSame)
{
    // Each entry holds an edge: bytes from 00 to ff, a silence without latency or bytes, and a
    // reply without bytes whose time, 3'000'000'001 us, is past what a signed 32-bit count holds
    // (2'147'483'647).
    const std::vector<Entry> entries = {{Kind::reply, 51, 421, {0x00, 0x01, 0xff}},
                                        {Kind::silence, 1'000'139, 0, {}},
                                        {Kind::reply, 3'000'000'001, 999'999, {}}};
    const std::string text = sensor_text(entries, 3'000'100'000);
    // Times are whole microseconds written as seconds with six decimals, so 1'000'139 becomes
    // 1.000139 and a latency of 421 becomes 0.000421. A reply without bytes gets a dash, which
    // keeps the number of words in its line the same.
    EXPECT_NE(text.find("\n0.000051 reply 0.000421 0001ff\n1.000139 silence\n3000.000001 reply 0.999999 -\n"),
              std::string::npos)
        << text;
    std::string why;
    const auto parsed = recording::parse(text, why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(parsed->device, recording::Device::sensor);
    EXPECT_EQ(parsed->address, "127.0.0.2");
    EXPECT_EQ(parsed->started, "2026-01-02T03:04:05.000001Z");
    EXPECT_EQ(parsed->entries, entries);
    EXPECT_EQ(parsed->end_us, 3'000'100'000);
}

TEST(RecordingText, ReadsWhatAPersonMightWrite)
{
    std::string why;
    // Liberties the parser must allow: a comment before the version line, CRLF line ends, empty
    // lines, an operator line, extra spaces, hex digits in mixed case and fewer than six decimals.
    const auto parsed = recording::parse("# taken at the cell\r\norvane-recording 1\r\n\r\ndevice card\r\n"
                                         "operator someone\r\n  1.5   datagram  0A0b\r\n2 datagram 01\r\n",
                                         why);
    ASSERT_TRUE(parsed) << why;
    ASSERT_EQ(parsed->entries.size(), 2u);
    EXPECT_EQ(parsed->entries[0], (Entry{Kind::datagram, 1'500'000, 0, {0x0a, 0x0b}}));
    EXPECT_EQ(parsed->entries[1].at_us, 2'000'000);
    // Without an end line the text still parses, and the end is left unset rather than 0.
    EXPECT_FALSE(parsed->end_us);
}

TEST(RecordingText, SaysWhichLineIsWrongAndWhy)
{
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {"device sensor\n", "line 1: not a recording"},
        {"orvane-recording 2\ndevice sensor\n", "line 1: version 2: this program reads version 1"},
        {"orvane-recording x\n", "not a version"},
        {"orvane-recording 1\n0.1 silence\n", "line 2: an entry before the device is named"},
        {"orvane-recording 1\ndevice gripper\n", "device takes sensor or card"},
        {"orvane-recording 1\n", "no device line"},
        {"orvane-recording 1\ndevice card\n0.1 silence\n", "silence is no entry of a card"},
        {"orvane-recording 1\ndevice sensor\n0.1 datagram 00\n", "datagram is no entry of a sensor"},
        {"orvane-recording 1\ndevice sensor\n0.2 silence\n0.1 silence\n", "line 4: the times go back"},
        {"orvane-recording 1\ndevice sensor\n0.1 reply 0.1 0g\n", "not pairs of hex digits"},
        {"orvane-recording 1\ndevice sensor\n0.1 reply -1 00\n", "latency is not a time"},
        {"orvane-recording 1\ndevice sensor\n0.1 reply 00\n", "not an entry: reply with 1 words"},
        {"orvane-recording 1\ndevice sensor\n-0.1 silence\n", "line 3: not an entry"},
        {"orvane-recording 1\ndevice sensor\n0.1234567 silence\n", "not an entry"},
        {"orvane-recording 1\ndevice sensor\n1 end\n2 silence\n", "line 4: nothing may follow the end"},
        {"orvane-recording 1\ndevice sensor\n0.1 silence\ndevice card\n", "line 4: not an entry: device"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(recording::parse(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " -> " << why;
    }
}

TEST(SensorReplay, AnswersEachRequestWithTheNextRecordedReplyAfterItsLatency)
{
    orvane::sim::SensorReplay replay(
        {{Kind::reply, 0, 300, {1}}, {Kind::silence, 1000, 0, {}}, {Kind::reply, 2000, 50, {3}}});
    const Clock::time_point t = Clock::now();
    replay.on_datagram(host, set_bias, t); // not a request of the recording's
    replay.on_datagram(host, aquire_once, t);
    // The due time counts from the arrival of the request, t; the set_bias before it used up no
    // entry.
    ASSERT_EQ(replay.next_due(), t + 300us);
    EXPECT_TRUE(replay.take_due(t + 299us).empty());
    std::vector<Outgoing> out = replay.take_due(t + 300us);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, std::vector<std::uint8_t>{1});
    EXPECT_EQ(out[0].to.port, host.port);
    replay.on_send(out[0]);

    replay.on_datagram(host, aquire_once, t + 1ms); // the recorded silence
    // This request uses up the silence and schedules nothing, yet one reply is still left, so the
    // replay is not finished.
    EXPECT_FALSE(replay.next_due());
    EXPECT_FALSE(replay.finished());
    replay.on_datagram(host, aquire_once, t + 2ms);
    out = replay.take_due(t + 2050us);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, std::vector<std::uint8_t>{3});
    replay.on_send(out[0]);
    EXPECT_TRUE(replay.finished());

    replay.on_datagram(host, aquire_once, t + 3ms); // past the end: a silence too
    EXPECT_FALSE(replay.next_due());
    // The 4 requests are 2 replies, 1 recorded silence and 1 past the end, which silences does not
    // count; set_bias appears in other alone.
    EXPECT_EQ(replay.on_control({"stats"}, t), "ok requests=4 replies=2 silences=1 left=0 other=1");
    const std::string report = replay.report();
    EXPECT_NE(report.find("replayed 4 requests: 2 replies, 1 silences, 1 past the recording's end"), std::string::npos)
        << report;
    EXPECT_NE(report.find("timing error (sent minus recorded) of 2 datagrams"), std::string::npos) << report;
}

TEST(SensorReplay, TakesThisMachinesRoundTripOffEachLatencyButSendsNoReplyBeforeItsRequest)
{
    struct Case {
        std::int64_t latency_us;
        std::chrono::microseconds round_trip, wait;
    };
    // 800 - 300 leaves 500; 300 - 300 leaves 0; 120 - 300 would be negative and is held at 0; with
    // no round trip the 800 stays whole.
    const Case cases[] = {{800, 300us, 500us}, {300, 300us, 0us}, {120, 300us, 0us}, {800, 0us, 800us}};
    for (const Case& c : cases)
        EXPECT_EQ(orvane::sim::reply_wait(c.latency_us, c.round_trip), c.wait) << c.latency_us;

    orvane::sim::SensorReplay replay({{Kind::reply, 0, 800, {1}}, {Kind::reply, 1000, 100, {2}}}, 300us);
    const Clock::time_point t = Clock::now();
    replay.on_datagram(host, aquire_once, t);
    EXPECT_EQ(replay.next_due(), t + 500us);
    std::vector<Outgoing> out = replay.take_due(t + 500us);
    replay.on_send(out.at(0));
    replay.on_datagram(host, aquire_once, t + 1ms);
    // The recorded 100 us is less than the 300 us round trip, so the reply is due at the very
    // moment of its request.
    EXPECT_EQ(replay.next_due(), t + 1ms);
    out = replay.take_due(t + 1ms);
    replay.on_send(out.at(0));
    const std::string report = replay.report();
    EXPECT_NE(report.find(", 1 replies recorded sooner than the round trip, sent at once"), std::string::npos)
        << report;
}

TEST(CardReplay, StreamsAtTheRecordedTimesFromItsStart)
{
    recording::Recording r;
    r.device = recording::Device::card;
    r.entries = {{Kind::datagram, 500, 0, {1}}, {Kind::datagram, 500, 0, {2}}, {Kind::datagram, 1500, 0, {3}}};
    r.end_us = 1'000'000'000; // far off: finished() looks at the steady clock
    const Clock::time_point t = Clock::now();
    orvane::sim::CardReplay replay(r, host, t + 10s);
    // Before the start the next due time is the start itself, not the first entry 500 us after it.
    EXPECT_EQ(replay.next_due(), t + 10s);
    EXPECT_TRUE(replay.take_due(t + 5s).empty());
    // play moves the start up from t + 10s to the time handed in, and the entries count from
    // there.
    EXPECT_EQ(replay.on_control({"play"}, t + 5s), "ok");
    EXPECT_EQ(replay.next_due(), t + 5s + 500us);
    std::vector<Outgoing> out = replay.take_due(t + 5s + 500us);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes, std::vector<std::uint8_t>{2});
    for (Outgoing& o : out)
        replay.on_send(o);
    EXPECT_EQ(replay.next_due(), t + 5s + 1500us);
    EXPECT_EQ(replay.on_control({"stats"}, t), "ok started=1 sent=2 left=1 received=0");
    EXPECT_FALSE(replay.finished());
}

TEST(CardReplay, StartsWhenItsTimeComesOrAHostWrites)
{
    recording::Recording r;
    r.device = recording::Device::card;
    r.entries = {{Kind::datagram, 0, 0, {1}}};
    // An hour back, so that the steady clock finished() looks at is already past the t + 3s at
    // which the second replay starts.
    const Clock::time_point t = Clock::now() - 1h;
    orvane::sim::CardReplay on_time(r, host, t + 1s);
    EXPECT_EQ(on_time.take_due(t + 2s).size(), 1u); // due from the set start, so at once
    // Its own start is an hour off, so only the write can set it going; bytes that the sensor
    // replay does not take as a request do it too.
    orvane::sim::CardReplay on_write(r, host, t + 1h);
    on_write.on_datagram(host, set_bias, t + 3s);
    EXPECT_EQ(on_write.next_due(), t + 3s);
    EXPECT_EQ(on_write.take_due(t + 3s).size(), 1u);
    EXPECT_TRUE(on_write.finished());
}

} // namespace
