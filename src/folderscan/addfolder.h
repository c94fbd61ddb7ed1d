#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filelist/filelist.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/filesystem.h"
#include "platform/guardedroutine.h"

// Folder picking and the breadth-first walk of a folder tree.
namespace melvantra {

struct WalkContext {
    Dialogs& dialogs;
    EventLoop& events;
    ListingCache* cache = nullptr;  // set by the walk for the length of one walk
};

// Whether the walk leaves a folder out for its name: never, since paths are kept as the bytes
// the file system gives, so a name in any script, with "?" or not UTF-8 can be addressed.
bool HasUnusualCharacters(std::string_view name);

// Appends, level by level, every descendant folder (each ending in "/") of the folders in
// `folders` that passes the rules, and removes the folders that cannot be listed.
void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse,
                           const WalkContext& context);

// Adds every accepted file of `start` and of all folders below it, breadth first. With a
// routine, the steps report failures with the add-all command's lines and a folder whose
// files cannot be listed is passed over; without one, such a failure goes to the caller.
void AddFolderTreeToList(const std::string& start, const std::string& pattern, FileList& list,
                         const WalkContext& context, GuardedRoutine* routine = nullptr);

// A modal folder chooser; "" when cancelled.
std::string BrowseForFolder(Dialogs& dialogs, const std::string& title,
                            const std::string& startFolder);

}  // namespace melvantra
