#include <gtest/gtest.h>

#include "import/progressline.h"

namespace melvantra {
namespace {

TEST(ProgressLine, ShowsFilesRowsSpeedTimeAndTheFile) {
    struct Case {
        ProgressFigures figures;
        std::size_t width;
        std::string line;
    };
    const Case cases[] = {
        {{3, 10, 12345, 4.2e6, 1.0, "sales.csv"},
         80,
         "3/10 files  12,345 rows  4.2 MB/s  0:01  sales.csv"},
        {{0, 2, 0, 0, 0, ""}, 80, "0/2 files  0 rows  0.0 MB/s  0:00"},
        {{9, 9, 1234567, 1e9, 3725.5, "a.csv"},
         80,
         "9/9 files  1,234,567 rows  0.3 MB/s  1:02:05  a.csv"},
        // A name that would move the cursor or clear the screen shows as question marks.
        {{1, 2, 0, 0, 0, "evil\033[2J\r\n.csv"},
         80,
         "1/2 files  0 rows  0.0 MB/s  0:00  evil?[2J??.csv"},
        // Cut one column short of the terminal, so it never wraps; whole characters only.
        {{1, 2, 0, 0, 0, "Jürgen.csv"}, 40, "1/2 files  0 rows  0.0 MB/s  0:00  Jürg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatProgressLine(c.figures, c.width), c.line);
    }
}

class SteppedClock final : public Clock {
public:
    double now = 0;
    double secondsSinceMidnight() override { return now; }
};

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndCountsPastMidnight) {
    SteppedClock clock;
    clock.now = 86399.95;
    ProgressPacer pacer(clock);
    int draws = 0;
    // Asked every millisecond for two seconds, across midnight.
    for (int ms = 0; ms < 2000; ++ms) {
        clock.now = 86399.95 + ms / 1000.0;
        if (clock.now >= 86400) {
            clock.now -= 86400;
        }
        draws += pacer.due() ? 1 : 0;
    }
    EXPECT_GE(draws, 19);
    EXPECT_LE(draws, 20);
    EXPECT_NEAR(pacer.elapsed(), 1.999, 1e-6);
}

}  // namespace
}  // namespace melvantra
