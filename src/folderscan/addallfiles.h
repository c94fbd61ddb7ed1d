#pragma once

#include <string>
#include <vector>

#include "filelist/filelist.h"
#include "folderscan/addfolder.h"
#include "platform/settings.h"
#include "platform/windowstate.h"

namespace melvantra {

inline constexpr char kExtensionPrompt[] =
    "Enter file extension to load:\r\r"
    "(* for all files, txt for all txt files, doc for all doc files, etc.)";
inline constexpr char kFolderPickerTitle[] = "Please select folder:";

// "Add All Text File(s) In Folder": asks for an extension and a folder, remembers both, and
// lists every file of the folder tree with that extension.
void AddAllFilesInFolder(Settings& settings, FileList& list, WindowPointer& pointer,
                         const WalkContext& context);

// A drop of files and folders on the list, in the drop's order: a folder brings in its whole
// tree, a file is listed exactly as dropped, a path that has vanished is passed over.
void DropPathsOnList(const std::vector<std::string>& paths, FileList& list,
                     const WalkContext& context);

}  // namespace melvantra
