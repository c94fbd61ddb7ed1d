#pragma once

#include <functional>
#include <string>
#include <vector>

#include "import/host.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/windowstate.h"

namespace melvantra {

inline constexpr char kNoFilesMessage[] = "No files added.";
inline constexpr char kProgressIdleText[] = "Progress Bar";

// What the run reads from the main window, live: the list and the two options.
struct ImportInputs {
    std::function<int()> itemCount;
    std::function<std::string(int)> itemText;  // 1-based
    std::function<bool()> oneSheet;            // "Import all text files to one Excel sheet"
    std::function<bool()> topToBottom;         // "Top to bottom"
    // The whole list as it stands, read for nothing but telling the host which files come
    // next (itemText may do more than read); none, and the host is not told.
    std::function<std::vector<std::string>()> items;
};

struct ImportContext {
    host::Host& host;
    Dialogs& dialogs;
    EventLoop& events;
    WindowPointer& pointer;
    ProgressDisplay& progress;
    ImportInputs inputs;
};

// "Start Importing": every listed file opened by a host instance of its own, each sheet's
// used block copied into one new workbook, which is then shown and handed to the user.
void ImportFiles(ImportContext& context);

// The margin kept free at the bottom of a sheet: a tenth of its rows, ties to even.
long FullSheetLimit(long totalRows);

}  // namespace melvantra
