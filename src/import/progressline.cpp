/*
 * Formats the one-line terminal progress of a run from its figures, and paces redraws against a
 * time-of-day clock. due() gates how often a redraw may happen, and elapsed() gives the seconds
 * since the pacer was made.
 */
#include "import/progressline.h"

#include <cstdio>

#include "platform/unicodetext.h"

namespace melvantra {
namespace {

std::string grouped(long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Commas go in from the right every three digits, and the sign goes back in front: 1234567
    // becomes 1,234,567.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return value < 0 ? "-" + digits : digits;
}

std::string clock(double seconds) {
    const long whole = seconds < 0 ? 0 : static_cast<long>(seconds);
    char text[32];
    // Hours appear only from one hour on: 7 s gives 0:07, 3725 s gives 1:02:05, and a negative
    // time shows as 0:00.
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

std::string printable(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up are kept, so UTF-8 names still show as they are.
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return out;
}

}  // namespace

std::string FormatProgressLine(const ProgressFigures& figures, std::size_t width) {
    char rate[32];
    const double megabytesPerSecond =
        figures.seconds > 0 ? figures.bytes / 1e6 / figures.seconds : 0.0;
    std::snprintf(rate, sizeof rate, "%.1f MB/s", megabytesPerSecond);
    std::string line = std::to_string(figures.filesDone) + "/" +
                       std::to_string(figures.filesTotal) + " files  " + grouped(figures.rows) +
                       " rows  " + rate + "  " + clock(figures.seconds);
    if (!figures.current.empty()) {
        line += "  " + printable(figures.current);
    }
    // One column short of the width: a line that fills it wraps on some terminals.
    return width > 1 ? Utf8Prefix(line, width - 1) : line;
}

ProgressPacer::ProgressPacer(Clock& clock, double interval)
    : m_clock(clock), m_interval(interval), m_start(clock.secondsSinceMidnight()) {}

double ProgressPacer::elapsed() {
    double seconds = m_clock.secondsSinceMidnight() - m_start;
    if (seconds < 0) {
        seconds += 24 * 3600;  // the run went past midnight
    }
    return seconds;
}

bool ProgressPacer::due() {
    const double now = elapsed();
    // Due on the first call, once the interval has passed since the last due call, or when time
    // went backwards; each due call moves the mark to now.
    if (m_last >= 0 && now - m_last < m_interval && now >= m_last) {
        return false;
    }
    m_last = now;
    return true;
}

}  // namespace melvantra
