#pragma once

#include <cstddef>
#include <cstdint>

// The functions the fuzzers drive; the test suite replays the kept corpus through them.
namespace melvantra::fuzz {

// Decodes the bytes and splits them into cells on a small grid.
void OpenText(const std::uint8_t* data, std::size_t size);

// Tidies the bytes as a path and matches them as a pattern against a name (split at the
// first NUL).
void Paths(const std::uint8_t* data, std::size_t size);

// Builds a workbook from the bytes (sheet names, texts and numbers), writes it as .xlsx,
// parses every part with an XML parser and compares the cells read back.
void WriteXlsx(const std::uint8_t* data, std::size_t size);

// Opens the bytes as a zip workbook (.xlsx or .ods) on a small grid.
void OpenWorkbook(const std::uint8_t* data, std::size_t size);

// Opens the bytes as a legacy .xls workbook on a small grid.
void OpenXls(const std::uint8_t* data, std::size_t size);

}  // namespace melvantra::fuzz
