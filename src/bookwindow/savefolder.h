#pragma once

#include <string>

#include "bookview/hostnames.h"
#include "platform/settingsstore.h"

namespace melvantra::bookwindow {

// The workbook window keeps what it remembers in a group of its own in the program's
// settings file, apart from the keys the main window owns.
inline constexpr char kWindowSection[] = "WorkbookWindow";

// The folder Save As starts in: that of the last save while it exists, else Documents,
// else home.
std::string SaveAsStartFolder(SettingsStore& settings);
void RememberSaveFolder(SettingsStore& settings, const std::string& savedPath);

}  // namespace melvantra::bookwindow
