// The gripper's message log: the line format, newest first, the bound, and
// reads while other threads add lines.
#include "gripper/message_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::gripper {
namespace {

using Data = std::array<std::uint8_t, 8>;

TEST(MessageLog, LineFormat)
{
    struct Case {
        platform::TimeOfDay time;
        std::int32_t identifier;
        std::uint8_t length;
        Data data;
        const char* line;
    };
    // The identifier is upper-case hexadecimal with at least three digits and grows when it needs
    // more, so 0x7 prints as 007 and -1 as its 32-bit pattern FFFFFFFF. The length is hexadecimal
    // without padding, so 12 prints as C. It also limits the data shown: length 2 prints 0190 and
    // leaves the 7s out.
    const std::vector<Case> cases = {
        {{14, 3, 7, 125}, 0x50C, 2, {0x01, 0x90, 7, 7, 7, 7, 7, 7}, "14:03:07.125   ID: 50C   Length: 2   Data: 0190"},
        {{0, 0, 0, 5},
         0x7,
         8,
         {0xAB, 0xCD, 0xEF, 0, 1, 2, 3, 4},
         "00:00:00.005   ID: 007   Length: 8   Data: ABCDEF0001020304"},
        {{23, 59, 59, 999}, 0x70C, 0, {1, 2, 3, 4, 5, 6, 7, 8}, "23:59:59.999   ID: 70C   Length: 0   Data: "},
        // A length above 8 shows the 8 bytes the frame holds.
        {{9, 5, 0, 40},
         0x30C,
         12,
         {1, 2, 3, 4, 5, 6, 7, 8},
         "09:05:00.040   ID: 30C   Length: C   Data: 0102030405060708"},
        {{1, 2, 3, 4}, 0x1ABCD, 1, {0xFF}, "01:02:03.004   ID: 1ABCD   Length: 1   Data: FF"},
        {{1, 2, 3, 4}, -1, 255, {}, "01:02:03.004   ID: FFFFFFFF   Length: FF   Data: 0000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_line(c.time, c.identifier, c.length, c.data).view(), c.line);
}

TEST(MessageLog, NewestLineFirstEachEndedByCrLf)
{
    auto log = std::make_unique<MessageLog>();
    EXPECT_EQ(log->text(), "");
    log->prepend_line("first");
    EXPECT_EQ(log->text(), "first\r\n");
    log->prepend_line("second");
    EXPECT_EQ(log->text(), "second\r\nfirst\r\n");
    log->clear();
    EXPECT_EQ(log->text(), "");

    // The note is given out once. Neither the calls to text() above nor clear() have used it up.
    EXPECT_TRUE(log->take_first_read_note());
    EXPECT_FALSE(log->take_first_read_note());
}

std::string numbered_line(int i)
{
    std::string line = "line " + std::to_string(i);
    // Equal lengths let the tests find any line by multiplying by 50, and let a reader notice a
    // broken one from the text size alone.
    line.resize(48, '.'); // 50 bytes with CR LF
    return line;
}

TEST(MessageLog, BoundDropsWholeOldestLines)
{
    auto log = std::make_unique<MessageLog>();
    constexpr int lines = 5000; // several times the bound, so the text moves back more than once
    for (int i = 0; i < lines; ++i)
        log->prepend_line(numbered_line(i));
    const std::string text = log->text();
    // The division drops the remainder: 1310 lines take 65500 bytes, and the 36 bytes left over
    // cannot hold another line.
    const std::size_t kept = MessageLog::capacity / 50; // 1310 lines of 50 bytes fit
    ASSERT_EQ(text.size(), kept * 50);
    for (std::size_t k = 0; k < kept; ++k)
        ASSERT_EQ(text.substr(k * 50, 50), numbered_line(lines - 1 - static_cast<int>(k)) + "\r\n") << k;

    // A longer line drops as many old ones as it needs, and no more.
    const std::string long_line(120, 'x');
    log->prepend_line(long_line);
    const std::string after = log->text();
    EXPECT_LE(after.size(), MessageLog::capacity);
    EXPECT_EQ(after.substr(0, 122), long_line + "\r\n");
    EXPECT_EQ(after.size(), 122 + (kept - 2) * 50); // 36 bytes were free: two lines make room
    EXPECT_EQ(after.substr(after.size() - 50), numbered_line(lines - static_cast<int>(kept) + 2) + "\r\n");
}

// Readers see only whole lines while writers add them.
TEST(MessageLog, ConcurrentReadsSeeWholeLines)
{
    auto log = std::make_unique<MessageLog>();
    constexpr int writers = 3, lines_each = 3000, readers = 3;
    std::atomic<bool> writing{true};
    // Readers only count what they find wrong, and the total is checked once all threads have been
    // joined.
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < lines_each; ++i)
                log->prepend_line(numbered_line(w * lines_each + i));
        });
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            char buffer[4096];
            while (writing.load()) {
                log->with_text([&](std::string_view text) {
                    // An empty log passes as well, since 0 is a multiple of 50.
                    if (text.size() % 50 != 0 || text.size() > MessageLog::capacity) ++torn;
                    const std::size_t n = std::min(text.size(), sizeof buffer);
                    std::copy_n(text.begin(), n, buffer);
                    // The copy can end inside a line: 4096 bytes hold 81 whole lines and 46 bytes
                    // of the next, which this condition leaves unchecked.
                    for (std::size_t at = 0; at + 50 <= n; at += 50)
                        if (buffer[at] != 'l' || buffer[at + 48] != '\r' || buffer[at + 49] != '\n') ++torn;
                });
            }
        });
    // The writers were started first and so have the lowest indexes. They must be joined before
    // the flag is cleared, or the readers could stop while lines are still being added. Joining
    // the readers before clearing it would never return.
    for (int w = 0; w < writers; ++w)
        threads[static_cast<std::size_t>(w)].join();
    writing = false;
    for (std::size_t t = writers; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(torn.load(), 0);
    // The 9000 lines are far more than fit, so the log must end up holding its 1310 lines whatever
    // the order of the writers.
    EXPECT_EQ(log->text().size(), MessageLog::capacity / 50 * 50);
}

} // namespace
} // namespace orvane::gripper
