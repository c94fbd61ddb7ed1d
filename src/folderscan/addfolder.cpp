#include "folderscan/addfolder.h"

#include <limits.h>

#include <algorithm>

#include "platform/constants.h"
#include "platform/failure.h"
#include "platform/filesystem.h"

namespace melvantra {
namespace {

// The platform's own bounds: a path (with its trailing "/") shorter than PATH_MAX, a name
// of at most NAME_MAX bytes.
constexpr std::size_t kPathBound = PATH_MAX;
constexpr std::size_t kNameBound = NAME_MAX;
constexpr int kSystemHiddenFolder = 22;      // hidden + system + directory
constexpr int kSystemHiddenJunction = 1046;  // the same, plus alias
constexpr int kHiddenArchiveFile = 34;       // hidden + archive

bool isRoot(const std::string& folder) {
    return !folder.empty() && folder.find_first_not_of('/') == std::string::npos;
}

// The entry test of a folder: never a hidden system folder, unless it is the root. Reading
// the attributes also fails (76, 70) for a folder that has gone or may not be looked at.
bool mayEnter(const std::string& folder) {
    const int value = GetAttributes(folder);
    return (value != kSystemHiddenFolder && value != kSystemHiddenJunction) || isRoot(folder);
}

// Only a name that starts with "." is hidden, so only such a file can have the value 34.
bool isHiddenArchive(const std::string& name, const std::string& path) {
    return name.front() == '.' && GetAttributes(path) == kHiddenArchiveFile;
}

}  // namespace

bool HasUnusualCharacters(std::string_view) {
    // Paths are kept as the bytes the file system gives, so every name can be addressed.
    return false;
}

void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse,
                           const WalkContext& context) {
    GuardedRoutine routine(context.dialogs, tag::kSubDirectories);
    std::vector<std::string> next;
    routine.step(104, [&] { next.reserve(folders.size() * 2); });

    // Until the first listing, failures of the entry steps are reported; from then on they
    // count as listing failures of that entry: 70 and 76 drop it, others skip it.
    bool listingStarted = false;
    const auto handleListingFailure = [&](const Failure& failure, const std::string& folder,
                                          std::size_t& index) {
        if (failure.number == error::kPermissionDenied || failure.number == error::kPathNotFound) {
            const auto it = std::find(folders.begin(), folders.end(), folder);
            if (it != folders.end()) {
                const auto removed = static_cast<std::size_t>(it - folders.begin());
                folders.erase(it);
                if (removed <= index) {
                    --index;  // the loop goes on with the entry that followed
                }
            }
        }
    };
    for (std::size_t index = 0; index < folders.size(); ++index) {
        const std::string folder = folders[index];
        // The program's steps that enter a folder: until the first listing a failing step is
        // reported with its own line; from then on it counts as a listing failure of this entry.
        bool failed = false;
        const auto entryStep = [&](int line, const auto& body) {
            if (failed) {
                return;
            }
            if (!listingStarted) {
                routine.step(line, body);
                return;
            }
            try {
                body();
            } catch (const Failure& failure) {
                handleListingFailure(failure, folder, index);
                failed = true;
            }
        };
        bool enter = true;
        entryStep(108, [&] { enter = IsFolder(folder); });
        if (enter) {
            entryStep(110, [&] { enter = folder.size() < kPathBound; });
        }
        if (enter) {
            entryStep(112, [&] { GetAttributes(folder); });  // fails for a folder gone or shut
            entryStep(114, [&] { context.events.yield(); });
            entryStep(116, [&] { enter = mayEnter(folder); });
        }
        if (!enter || failed) {
            continue;
        }
        listingStarted = true;
        try {
            for (const std::string& name : ListSubFolders(folder, context.cache)) {
                context.events.yield();
                if (name.size() > kNameBound || HasUnusualCharacters(name) || name == "." ||
                    name == "..") {
                    continue;
                }
                next.push_back(folder + name + "/");
            }
        } catch (const Failure& failure) {
            handleListingFailure(failure, folder, index);
        }
    }

    if (recurse && !next.empty()) {
        GetSubDirectories2016(next, true, context);
    }
    for (const std::string& folder : next) {
        routine.step(156, [&] { context.events.yield(); });
        if (routine.test(158, [&] { return IsFolder(folder) && mayEnter(folder); })) {
            routine.step(160, [&] { folders.push_back(folder); });
        }
    }
}

void AddFolderTreeToList(const std::string& start, const std::string& pattern, FileList& list,
                         const WalkContext& context, GuardedRoutine* routine) {
    // Each step runs under the routine when there is one, and plainly otherwise.
    const auto step = [routine](int line, const auto& body) {
        if (routine != nullptr) {
            return routine->step(line, body);
        }
        body();
        return true;
    };
    ListingCache cache;
    WalkContext walk = context;
    walk.cache = &cache;
    std::vector<std::string> folders;
    step(112, [&] { folders.push_back(start + "/"); });
    step(114, [&] { GetSubDirectories2016(folders, true, walk); });
    for (const std::string& entry : folders) {
        const std::string folder = entry.substr(0, entry.size() - 1);
        std::vector<std::string> names;
        if (!step(120, [&] { names = GetFilesInFolder(folder, pattern, &cache); })) {
            continue;  // reported; this folder adds no files
        }
        std::vector<std::string> accepted;
        for (const std::string& name : names) {
            if (name.front() == '~') {
                continue;
            }
            const std::string path = folder + "/" + name;
            // GetFilesInFolder has just made sure each name is an existing file, by its
            // name within the folder; by its full path it exists only within the bound.
            step(128, [&] {
                if (path.size() < kPathBound && !isHiddenArchive(name, path)) {
                    accepted.push_back(CleanPath(path));
                }
            });
        }
        list.append(std::move(accepted));
    }
}

std::string BrowseForFolder(Dialogs& dialogs, const std::string& title,
                            const std::string& startFolder) {
    return dialogs.browseForFolder(title, startFolder);
}

}  // namespace melvantra
