#pragma once

#include <string>

#include "cells/sheetcells.h"

// A1 references.
namespace melvantra::sheethost {

// "A1" or "B2:C5" to a rectangle; Failure 1004 for anything else.
Rect ParseAddress(const std::string& address);
std::string ColumnLetters(long column);  // 0-based column to "A", "B", … "XFD"

}  // namespace melvantra::sheethost
