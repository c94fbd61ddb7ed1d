#pragma once

#include <QItemSelection>
#include <optional>

#include "bookview/hostnames.h"
#include "cells/sheetcells.h"

namespace melvantra::bookwindow {

// The most cells one copy takes: beyond it the text would run to hundreds of megabytes.
inline constexpr long kCopyCellLimit = 2'000'000;

// The block a copy of `selection` takes: the box around it, clipped to the used cells (the
// last used row and column), so a whole sheet, row or column costs only what it holds.
// Nothing when the selection lies beyond them.
std::optional<Rect> CopyArea(const QItemSelection& selection, const Rect& used);

}  // namespace melvantra::bookwindow
