#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "cells/sheetcells.h"

namespace melvantra::sheethost {

// The bounds a fitted column keeps to, in pixels of the default font: wide enough to click,
// never wider than a screen's good part.
constexpr int kFitMinWidth = 40;
constexpr int kFitMaxWidth = 480;

// Widths that fit the content of `count` columns from `first` (0 for an empty column; none
// past the used ones), measured on the first 200 rows and 200 more spread over the rest, so a
// million rows cost what four hundred do. `measure` gives the width of one line of shown
// text; `margin` is added to the widest and the sum is kept between `minimum` and `maximum`.
std::vector<int> FitColumnWidths(const SheetCells& cells,
                                 const std::function<int(std::string_view line)>& measure,
                                 int margin, int minimum, int maximum, long first = 0,
                                 long count = 256);

// How many character cells a line takes in a proportional font's terms: one for each
// character, two for the wide ones of East Asian scripts, none for combining marks.
int CharacterCells(std::string_view line);

// Fitted widths for a saved file, in pixels of the default font (seven to a character, as
// a file's width unit assumes), measured by character cells: the same sample and bounds as
// the window, with no font to ask.
std::vector<int> FitColumnPixels(const SheetCells& cells);

// Pixels of the default font as a file's column width (characters of its widest digit, as
// spreadsheet applications store it) and back.
double FileColumnWidth(int pixels);

}  // namespace melvantra::sheethost
