/*
 * Tests two things: the error message box text, and how GuardedRoutine keeps a routine running
 * after failures. FakeDialogs records each message shown, so a test can check the exact text,
 * title, button and icon. runRoutine builds a routine of numbered steps and one numbered test, and
 * the Script flags pick which of them throw. Each case compares the labels that ran with the line
 * numbers read back out of each recorded report, which shows what ran and which number each
 * failure was charged to. A ProgramEnding exception must pass straight through, with no report.
 */
#include <gtest/gtest.h>

#include "platform/constants.h"
#include "platform/guardedroutine.h"
#include "support/fakes.h"

namespace melvantra {
namespace {

using testing::FakeDialogs;

TEST(ErrorReport, TextTitleButtonAndIconAreExact) {
    FakeDialogs dialogs;
    ShowErrorReport(dialogs, Failure("Disk not ready", 71), tag::kFormLoad, 130);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Disk not ready\r\nin Orbistane2021/08/31.Form1.Form_Load at line 130\r\r"
              "Please email screenshot of this message to support@melvantra.example");
    EXPECT_EQ(dialogs.messages[0].title, "Application Error");
    EXPECT_EQ(dialogs.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Exclamation);
}

// With an empty description the text starts with the line break, and the tag, line number and
// closing request still follow in full.
TEST(ErrorReport, EmptyDescriptionStillGivesTheFullText) {
    EXPECT_EQ(ErrorReportText("", tag::kSubDirectories, 7),
              "\r\nin Dravenmoor2021/08/31.AddFolder.GetSubDirectories2016 at line 7\r\r"
              "Please email screenshot of this message to support@melvantra.example");
}

// A routine of five steps, some failing, written the way the commands are written.
struct Script {
    // Each fail flag makes one numbered piece throw; testResult is what the test numbered 104
    // returns when it does not throw.
    bool failStep102 = false;
    bool failTest104 = false;
    bool testResult = false;
    bool failInCallee = false;
};

// Returns the labels in the order they ran; once a step's lambda throws, the labels after the
// throw in that lambda are missing.
std::vector<std::string> runRoutine(const Script& s, FakeDialogs& dialogs) {
    std::vector<std::string> ran;
    GuardedRoutine routine(dialogs, tag::kImport);
    routine.step(100, [&] { ran.push_back("100"); });
    routine.step(102, [&] {
        if (s.failStep102) {
            throw Failure("step failed", 5);
        }
        ran.push_back("102");
    });
    // Step 106 runs only when this test gives true; the cases show that a throwing test also lets
    // it run.
    if (routine.test(104, [&] {
            if (s.failTest104) {
                throw Failure("test failed", 13);
            }
            return s.testResult;
        })) {
        routine.step(106, [&] { ran.push_back("106 guarded"); });
    }
    routine.step(108, [&] {
        // The callee is an unguarded lambda, so its throw unwinds into step 108: the report names
        // 108, and "108 after call" is skipped while step 110 still runs.
        const auto callee = [&] {
            ran.push_back("callee start");
            if (s.failInCallee) {
                throw Failure("inner", 76);
            }
            ran.push_back("callee end");
        };
        callee();
        ran.push_back("108 after call");
    });
    routine.step(110, [&] { ran.push_back("110"); });
    return ran;
}

TEST(GuardedRoutine, CarriesOnAfterEachFailure) {
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> ran;
        std::vector<std::string> reportLines;
    };
    const std::vector<Case> cases = {
        {"nothing fails",
         {},
         {"100", "102", "callee start", "callee end", "108 after call", "110"},
         {}},
        {"a failing step is reported and the next runs",
         {.failStep102 = true},
         {"100", "callee start", "callee end", "108 after call", "110"},
         {"102"}},
        {"a failing test runs the steps it guards",
         {.failTest104 = true},
         {"100", "102", "106 guarded", "callee start", "callee end", "108 after call", "110"},
         {"104"}},
        {"a passing test runs them too",
         {.testResult = true},
         {"100", "102", "106 guarded", "callee start", "callee end", "108 after call", "110"},
         {}},
        {"a failure inside a callee reports the calling step and skips the rest of it",
         {.failInCallee = true},
         {"100", "102", "callee start", "110"},
         {"108"}},
        {"two failures give two reports in order",
         {.failStep102 = true, .failTest104 = true},
         {"100", "106 guarded", "callee start", "callee end", "108 after call", "110"},
         {"102", "104"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialogs dialogs;
        EXPECT_EQ(runRoutine(c.script, dialogs), c.ran);
        std::vector<std::string> lines;
        for (const auto& m : dialogs.messages) {
            const auto at = m.text.find("at line ");
            lines.push_back(m.text.substr(at + 8, m.text.find('\r', at) - at - 8));
            // Every report must name the routine's own tag, whichever step failed.
            EXPECT_NE(m.text.find(tag::kImport), std::string::npos);
        }
        EXPECT_EQ(lines, c.reportLines);
    }
}

TEST(GuardedRoutine, AFailingTestCanTakeAFixedBranch) {
    FakeDialogs dialogs;
    GuardedRoutine routine(dialogs, tag::kImport);
    // Passing false as onFailure makes the failing test return false, instead of the default that
    // runs the guarded steps.
    const bool branch = routine.test(
        258, []() -> bool { throw Failure("x", 1004); }, /*onFailure=*/false);
    EXPECT_FALSE(branch);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST(GuardedRoutine, ProgramEndingIsNotCaught) {
    FakeDialogs dialogs;
    GuardedRoutine routine(dialogs, tag::kImport);
    // step does not catch ProgramEnding, so it leaves the routine and nothing is shown.
    EXPECT_THROW(routine.step(120, [] { throw ProgramEnding{}; }), ProgramEnding);
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace melvantra
