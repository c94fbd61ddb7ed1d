#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/source.h"

namespace melvantra::sheethost {

// A zip archive held in memory, read as a workbook; a Refusal for any other archive.
OpenedSource ReadZipWorkbook(std::string_view bytes, const std::string& file, const GridSize& grid,
                             const std::function<void()>& tick = {});

// Its sheets alone.
std::vector<OpenedSheet> OpenZipWorkbook(std::string_view bytes, const std::string& file,
                                         const GridSize& grid,
                                         const std::function<void()>& tick = {});

}  // namespace melvantra::sheethost
