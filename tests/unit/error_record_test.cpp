/*
 * These tests fix how an error record travels through a chain of operations. A record that already
 * carries an error is kept, and otherwise a non-zero code builds a new one from the routine name
 * and the message. The run functions apply that rule to one shared record, so the order of the
 * calls decides which failure survives. Ordinary steps and library calls are skipped once the
 * record holds an error, while releases still run.
 */
#include "core/error_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvane {
namespace {

// A record with its status set to true, which is what marks it as an error. A code alone does not:
// the rows with {false, 5, ...} count as no error.
ErrorRecord error(std::int32_t code, std::string source)
{
    return {true, code, std::move(source)};
}

TEST(ErrorClusterFromErrorCode, BuildsRecordsByTheRule)
{
    struct Case {
        const char* name;
        std::int32_t code;
        std::string_view message;
        ErrorRecord in;
        ErrorRecord expected;
    };
    // The incoming status is decisive before the code is. The trim covers the finished text and
    // not the message alone, so a message of " \n" still leaves the <ERR> marker but loses the
    // line feed after it, whereas an empty message adds no marker.
    const std::vector<Case> cases = {
        {"zero code keeps an incoming error", 0, "Erron on canRead()", error(3, "X"), error(3, "X")},
        {"non-zero code keeps an incoming error", 7, "Erron on canRead()", error(3, "X"), error(3, "X")},
        {"zero code keeps no error", 0, "Erron on canRead()", {}, {}},
        {"code and message", 7, "Erron on canWrite()", {}, error(7, "CAN-Write<ERR>\nErron on canWrite()")},
        {"trailing whitespace goes", 7, "late  \r\n\t \n", {}, error(7, "CAN-Write<ERR>\nlate")},
        {"inner line feed stays", 7, "one\ntwo", {}, error(7, "CAN-Write<ERR>\none\ntwo")},
        {"leading whitespace stays", 7, "  lead", {}, error(7, "CAN-Write<ERR>\n  lead")},
        {"empty message: routine name only", 7, "", {}, error(7, "CAN-Write")},
        {"whitespace message: trimmed to the marker", 7, " \n", {}, error(7, "CAN-Write<ERR>")},
        {"negative code passes", -536870911, "m", {}, error(-536870911, "CAN-Write<ERR>\nm")},
        {"host status false with code 5 is replaced", 9, "m", {false, 5, "host"}, error(9, "CAN-Write<ERR>\nm")},
        {"host status false with code 5 passes a zero code", 0, "m", {false, 5, "host"}, {false, 5, "host"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error_Cluster_From_Error_Code("CAN-Write", c.code, c.message, c.in), c.expected) << c.name;
}

TEST(ErrorClusterFromErrorCode, DefaultsGiveNoError)
{
    // With the other arguments left out, the routine name must not find its way into the record.
    EXPECT_EQ(Error_Cluster_From_Error_Code("CAN-Open"), ErrorRecord{});
}

TEST(ClearErrors, AlwaysGivesTheNoErrorRecord)
{
    EXPECT_EQ(Clear_Errors(error(56, std::string(5000, 's'))), ErrorRecord{});
    // A status of false with a leftover code and text is wiped too, although
    // Error_Cluster_From_Error_Code lets the same record through on a zero code.
    EXPECT_EQ(Clear_Errors({false, 5, "host"}), ErrorRecord{});
    EXPECT_EQ(Clear_Errors(), ErrorRecord{});
}

TEST(TrimWhitespace, TrimsTheChosenEnds)
{
    struct Case {
        std::string_view in;
        TrimLocation where;
        std::string_view expected;
    };
    // Whitespace inside the text survives at every setting, and a text of whitespace alone becomes
    // empty from whichever end the trim starts.
    const std::vector<Case> cases = {
        {"ab \r\n\t", TrimLocation::end_of_string, "ab"},
        {"  ab ", TrimLocation::start_of_string, "ab "},
        {" \t a b \n", TrimLocation::both, "a b"},
        {" \r\n\t ", TrimLocation::both, ""},
        {" \r\n\t ", TrimLocation::start_of_string, ""},
        {" \r\n\t ", TrimLocation::end_of_string, ""},
        {"", TrimLocation::both, ""},
        {"a\nb", TrimLocation::both, "a\nb"},
        {"\va\v", TrimLocation::both, "\va\v"}, // only space, tab, CR and LF count
    };
    for (const Case& c : cases)
        EXPECT_EQ(Trim_Whitespace(c.in, c.where), c.expected) << '"' << c.in << "\" " << static_cast<int>(c.where);
    // Without a location both ends are trimmed.
    EXPECT_EQ(Trim_Whitespace("  x  "), "x");
}

// One chain per row: the steps run in order on one record, as an operation runs them.
TEST(Chaining, FirstFailureSurvivesAndOnlyReleasesRunAfterIt)
{
    // The kind selects which run function receives the step: run_step, run_always or
    // run_library_call.
    enum Kind { step, release, library_call };
    struct Step {
        Kind kind;
        std::int32_t code; // what the step reports when it runs
    };
    struct Case {
        const char* name;
        ErrorRecord in;
        std::vector<Step> steps;
        ErrorRecord expected;
        std::vector<int> ran; // indexes of the steps that ran
    };
    // In the second row step 0 succeeds and step 1 reports 7, so the record becomes error 7 from
    // R1. Step 2 and the library call then never execute, which leaves ran at {0, 1} and their
    // codes 9 and 3 unseen.
    const std::vector<Case> cases = {
        {"all succeed", {}, {{step, 0}, {library_call, 0}, {release, 0}}, {}, {0, 1, 2}},
        {"first failure kept, later steps skipped",
         {},
         {{step, 0}, {step, 7}, {step, 9}, {library_call, 3}},
         error(7, "R1<ERR>\nfailed 1"),
         {0, 1}},
        {"library call failure", {}, {{library_call, -1}, {step, 0}}, error(-1, "R0<ERR>\nfailed 0"), {0}},
        {"incoming error: nothing but the release runs, its failure dropped",
         error(56, "in"),
         {{step, 0}, {library_call, 0}, {release, 62}},
         error(56, "in"),
         {2}},
        {"release after a failure runs, its failure dropped",
         {},
         {{step, 7}, {release, 62}},
         error(7, "R0<ERR>\nfailed 0"),
         {0, 1}},
        {"release failure is kept when nothing failed before",
         {},
         {{step, 0}, {release, 62}},
         error(62, "R1<ERR>\nfailed 1"),
         {0, 1}},
        {"host record with status false passes successful steps",
         {false, 5, ""},
         {{step, 0}, {release, 0}},
         {false, 5, ""},
         {0, 1}},
        {"host record with status false is replaced by a failure",
         {false, 5, "host"},
         {{step, 4}},
         error(4, "R0<ERR>\nfailed 0"),
         {0}},
    };
    // Names and messages are picked by step index, so a row may have at most four steps unless
    // both lists grow.
    const std::vector<std::string> routines = {"R0", "R1", "R2", "R3"};
    const std::vector<std::string> messages = {"failed 0", "failed 1", "failed 2", "failed 3"};
    for (const Case& c : cases) {
        // The steps change the record in place, so each row works on its own copy.
        ErrorRecord record = c.in;
        std::vector<int> ran;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step s = c.steps[i];
            const int index = static_cast<int>(i);
            // The index is noted before the result is made, so ran shows that the body was entered
            // whether it succeeds or fails.
            const auto body = [&] {
                ran.push_back(index);
                return s.code == 0 ? step_ok() : step_failed(s.code, messages[i]);
            };
            if (s.kind == step) run_step(record, routines[i], body);
            if (s.kind == release) run_always(record, routines[i], body);
            // A library call hands back only a number, so its message is passed beside it. The
            // code -1 goes through as 0xFFFFFFFF and must come back as -1.
            if (s.kind == library_call)
                run_library_call(record, routines[i], messages[i],
                                 [&] { return static_cast<std::uint32_t>(body().code); });
        }
        EXPECT_EQ(record, c.expected) << c.name;
        EXPECT_EQ(ran, c.ran) << c.name;
    }
}

// Codes with the top bit set must keep their bits when they become signed: 0xE0000001 is 2^32 -
// 536870911, hence -536870911. A range check or a saturating conversion would change it.
TEST(Chaining, LibraryResultCodesPassBitForBit)
{
    ErrorRecord record;
    run_library_call(record, "CAN-Read", "Erron on canRead()", [] { return std::uint32_t{0xE0000001}; });
    EXPECT_EQ(record, error(-536870911, "CAN-Read<ERR>\nErron on canRead()"));
}

} // namespace
} // namespace orvane
