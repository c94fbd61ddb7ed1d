#pragma once

#include <cstddef>
#include <string>

#include "platform/clockrandom.h"

namespace melvantra {

// What a command-line run has done so far, for its one-line progress on a terminal.
struct ProgressFigures {
    int filesDone = 0;
    int filesTotal = 0;
    long rows = 0;
    double bytes = 0;     // of the files done
    double seconds = 0;   // since the run started
    std::string current;  // the file being read, or ""
};

// "3/10 files  12,345 rows  4.2 MB/s  0:07  sales.csv", cut to `width` columns. Control
// characters in the file name show as "?": a name must not move the cursor or recolour the
// terminal.
std::string FormatProgressLine(const ProgressFigures& figures, std::size_t width);

// Seconds since a start, and whether a redraw is due: at most one every `interval`
// seconds, however often it is asked. Reads the clock, never sleeps.
class ProgressPacer {
public:
    explicit ProgressPacer(Clock& clock, double interval = 0.1);
    double elapsed();
    bool due();

private:
    Clock& m_clock;
    double m_interval;
    double m_start;
    double m_last = -1;
};

}  // namespace melvantra
