#include "folderscan/addfolder.h"

#include <algorithm>

#include "platform/constants.h"
#include "platform/failure.h"
#include "platform/filesystem.h"

namespace melvantra {
namespace {

constexpr std::size_t kPathBound = 260;
constexpr int kSystemHiddenFolder = 22;      // hidden + system + directory
constexpr int kSystemHiddenJunction = 1046;  // the same, plus alias
constexpr int kHiddenArchiveFile = 34;       // hidden + archive

// Windows-1252 code of a code point, or "?" (63) when it has none.
int codePageValue(char32_t cp) {
    static constexpr char32_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == cp) {
            return 0x80 + i;
        }
    }
    return '?';
}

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

bool HasUnusualCharacters(std::string_view name) {
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = s[i];
        std::size_t length = 1;
        if (cp >= 0x80) {
            length = cp >= 0xF0 ? 4 : cp >= 0xE0 ? 3 : cp >= 0xC2 ? 2 : 0;
            if (length == 0 || i + length > name.size()) {
                return true;  // not UTF-8
            }
            cp &= (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    return true;
                }
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        const int code = codePageValue(cp);
        if (code < 32 || (code >= 127 && code <= 159) || code == '?') {
            return true;
        }
        i += length;
    }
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
        const auto entrySteps = [&]() -> bool {
            if (!IsFolder(folder) || folder.size() >= kPathBound) {
                return false;
            }
            context.events.yield();
            return mayEnter(folder);
        };
        bool enter = false;
        if (!listingStarted) {
            // Lines 108-116: (a) to (d), reported when they fail.
            enter = routine.test(116, entrySteps, true);
        } else {
            try {
                enter = entrySteps();
            } catch (const Failure& failure) {
                handleListingFailure(failure, folder, index);
                continue;
            }
        }
        if (!enter) {
            continue;
        }
        listingStarted = true;
        try {
            for (const std::string& name : ListSubFolders(folder, context.cache)) {
                context.events.yield();
                if (name.size() >= kPathBound || HasUnusualCharacters(name) ||
                    name.find('?') != std::string::npos || name == "." || name == "..") {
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
            // GetFilesInFolder has just made sure each name is an existing file.
            step(128, [&] {
                if (!isHiddenArchive(name, path)) {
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
