#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cells/sheetcells.h"
#include "readers/source.h"

namespace melvantra::sheethost {

// The delimiter that splits every sampled line into the same number (> 1) of fields; ties
// go to tab, then comma, semicolon, pipe. Without one, ".csv" files split on commas and all
// others on tabs.
char DetectDelimiter(std::string_view text, std::string_view fileName);

// A field becomes a number only when nothing is lost: plain decimal notation with optional
// sign, fraction and exponent, no leading zeros, at most 15 significant digits.
bool ParseNumber(std::string_view field, double& value);

// Opens a text file, its text split into cells. Rows beyond the grid go on to further
// sheets. Raises a Refusal naming the file (and line and column) for anything it refuses.
// `tick` is called every few tens of milliseconds while a large file is read.
// A field that reads one way only becomes a typed cell: numbers as ParseNumber takes them;
// ISO 8601 dates and date-times ("2024-01-09", "2024-01-09T13:45:00", "2024-01-09 13:45"),
// a date format showing them as written; and where the delimiter is not a comma, the
// numbers of a column whose every number has a decimal comma ("1.234,56", "1 234,5"), none
// reading both ways. The first sheet's `detected` says what was typed so. `asText` keeps
// every field as text.
std::vector<OpenedSheet> OpenTextFile(const std::string& path, const GridSize& grid,
                                      const std::function<void()>& tick = {}, bool asText = false);

class OpenedFile;
// The same on a file already opened, with the encoding and delimiter it was read with (and
// what was typed from text).
OpenedSource ReadTextSource(const OpenedFile& file, const std::string& path, const GridSize& grid,
                            const std::function<void()>& tick, bool asText = false);

// The same on text already in memory (UTF-8); `fileName` names the sheets and errors.
std::vector<OpenedSheet> SplitText(std::string_view text, const std::string& fileName,
                                   const GridSize& grid, const std::function<void()>& tick = {},
                                   bool asText = false);

// A regular file opened for reading (never blocking on a pipe or device), with its status;
// closed with the object. Raises a Refusal naming the file for a folder, a pipe, socket or
// device, or one that cannot be opened.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int fd() const { return m_fd; }
    std::uint64_t size() const { return m_size; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// True for a name ending in ".csv", in any letter case.
bool HasCsvExtension(std::string_view name);

// A sheet name made from a file name without its extension; ":*?/\" and control
// characters become "_".
std::string SheetNameFromFile(std::string_view fileName);

}  // namespace melvantra::sheethost
