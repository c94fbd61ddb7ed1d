#pragma once

#include "filelist/filelist.h"
#include "platform/dialogs.h"

namespace melvantra {

inline constexpr char kAddFilesTitle[] = "Add File(s) - Use Ctrl & Shift to select multiple files";
inline constexpr char kAddFilesFilter[] = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|";
inline constexpr char kTooManyFilesMessage[] =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";

// "Add Text File(s)": the multi-select open dialog; whatever it returns is listed.
void AddTextFiles(Dialogs& dialogs, FileList& list);

}  // namespace melvantra
