/*
 * Lists folders with opendir and readdir, classifies each entry as a file, a folder or other, and
 * sorts the names in natural, case-folded order. Subfolder and file listings both come from
 * listFolder. An optional ListingCache lets ListSubFolders hand a folder's full entries to one
 * later GetFilesInFolder call for the same folder, which takes them out of the cache. File names
 * are filtered by a case-folded wildcard match over code points. System errors become Failure
 * numbers. Existence, attribute and temporary-folder requests go through stat, lstat, access and
 * mkdtemp.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/failure.h"
#include "platform/pathtext.h"
#include "platform/unicodetext.h"

namespace melvantra {
namespace {

// EACCES and EPERM give 70, ENOENT and ENOTDIR give 76, and any other code gives 75 with the
// system's reason in the text.
[[noreturn]] void throwListingFailure(int errorCode, const std::string& folder) {
    const std::string reason = std::strerror(errorCode);
    if (errorCode == EACCES || errorCode == EPERM) {
        throw Failure("Permission denied: " + folder, error::kPermissionDenied);
    }
    if (errorCode == ENOENT || errorCode == ENOTDIR) {
        throw Failure("Path not found: " + folder, error::kPathNotFound);
    }
    throw Failure("Cannot list " + folder + ": " + reason, error::kPathFileAccess);
}

// Trailing slashes are dropped first, so "a/b/" gives "b".
std::string baseName(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const std::size_t slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

// Pattern and name are case-folded code points: "?" is one character, not one byte.
bool matchFrom(std::u32string_view pattern, std::u32string_view name) {
    // Iterative match with backtracking to the last "*".
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::u32string_view::npos;
    std::size_t starName = 0;
    // Each mismatch after a "*" retries with the star taking one more name character. For "*.csv"
    // against "a.b.csv", the match fails at "a", then at "b", then succeeds from the second dot.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            starName = n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match nothing, so "abc*" accepts "abc"; an empty name matches only an empty
    // or all-star pattern.
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

// Natural order of two texts whose characters `fold` folds: negative, zero or positive.
template <class Text, class Fold>
int naturalCompare(Text a, Text b, Fold fold) {
    const auto isDigit = [](auto c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Digit runs compare by value: leading zeros are trimmed, a longer run is larger, then
        // digits compare in order, so "file2" sorts before "file10".
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && isDigit(b[ej])) {
                ++ej;
            }
            const auto trim = [](Text d) {
                std::size_t first = 0;
                while (first < d.size() && d[first] == '0') {
                    ++first;
                }
                return d.substr(first);
            };
            const Text ta = trim(a.substr(i, ei - i));
            const Text tb = trim(b.substr(j, ej - j));
            if (ta.size() != tb.size()) {
                return ta.size() < tb.size() ? -1 : 1;
            }
            if (ta != tb) {
                return ta < tb ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        // Outside digit runs, or when only one side has a digit, characters compare after folding.
        const auto ca = fold(a[i]);
        const auto cb = fold(b[j]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // When one text runs out, the shorter remainder comes first: "abc" before "abcd".
    const std::size_t restA = a.size() - i;
    const std::size_t restB = b.size() - j;
    return restA == restB ? 0 : restA < restB ? -1 : 1;
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

enum class Kind { File, Folder, Other };

struct Entry {
    std::string name;
    Kind kind;
};

// The kind from the directory itself where it can, so a plain file costs no system call.
Kind kindOf(unsigned char type, const std::string& prefix, const char* name) {
    // A link or an unknown type is resolved through stat, so a link to a folder counts as a folder
    // and a dangling link as Other; fifos, sockets and devices are Other.
    switch (type) {
        case DT_REG:
            return Kind::File;
        case DT_DIR:
            return Kind::Folder;
        case DT_LNK:
        case DT_UNKNOWN: {
            const std::string path = prefix + name;
            return IsFolder(path) ? Kind::Folder : IsExistingFile(path) ? Kind::File : Kind::Other;
        }
        default:
            return Kind::Other;
    }
}

// The entries of a folder, "." and ".." left out, in natural order.
std::vector<Entry> listFolder(const std::string& folder) {
    // An empty folder name lists the current directory.
    DirHandle dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir) {
        throwListingFailure(errno, folder);
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    // A folder that may be read but not searched lists names whose files cannot be
    // opened: none of them is an existing file or a folder to enter. One test for all.
    const bool searchable = ::access(folder.empty() ? "." : folder.c_str(), X_OK) == 0;
    std::vector<Entry> entries;
    // errno is cleared before each readdir, so a null return can be told apart as the end of the
    // listing or an error.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        Kind kind = Kind::Other;
        if (searchable) {
            kind = kindOf(entry->d_type, prefix, entry->d_name);
        }
        entries.push_back({std::string(name), kind});
        errno = 0;
    }
    if (errno != 0) {
        throwListingFailure(errno, folder);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return NaturalLess(a.name, b.name); });
    return entries;
}

}  // namespace

// Listings are keyed by folder path with one trailing slash, so "data" and "data/" share an entry.
struct ListingCache::Entries {
    std::unordered_map<std::string, std::vector<Entry>> byFolder;
};
ListingCache::ListingCache() : m_entries(std::make_unique<Entries>()) {}
ListingCache::~ListingCache() = default;

namespace {

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a dangling link does not exist; an empty path gives false without a
    // system call.
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

int GetAttributes(const std::string& path) {
    struct stat link {};
    // lstat sees the link itself; an empty path fails as Path not found (76).
    if (path.empty() || ::lstat(path.c_str(), &link) != 0) {
        throwListingFailure(path.empty() ? ENOENT : errno, path);
    }
    struct stat target = link;
    int value = 0;
    if (S_ISLNK(link.st_mode)) {
        value |= attribute::kAlias;
        // A link keeps kAlias and also takes the kind of its target.
        if (::stat(path.c_str(), &target) != 0) {
            target = link;  // a dangling link is just a link
        }
    }
    if (S_ISDIR(target.st_mode)) {
        value |= attribute::kDirectory;
    } else if (S_ISREG(target.st_mode)) {
        // Only a regular file gets kArchive; a folder gets kDirectory instead, and other kinds get
        // neither.
        value |= attribute::kArchive;
    }
    // Read-only means this process may not write to the path, which can differ from the mode bits
    // alone.
    if (::access(path.c_str(), W_OK) != 0) {
        value |= attribute::kReadOnly;
    }
    const std::string name = baseName(path);
    // A dot-name longer than one character is hidden: ".profile" is hidden, "." and ".." are not.
    if (name.size() > 1 && name.front() == '.' && name != "..") {
        value |= attribute::kHidden;
    }
    return value;
}

bool IsExistingFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    const std::u32string foldedPattern = FoldedCodePoints(pattern);
    const std::u32string foldedName = FoldedCodePoints(name);
    if (matchFrom(foldedPattern, foldedName)) {
        return true;
    }
    const std::u32string_view p(foldedPattern);
    // A pattern ending in ".*" also matches a name without a dot: "*.*" matches "README", and
    // "data.*" matches "data".
    if (p.size() >= 2 && p.substr(p.size() - 2) == U".*" &&
        foldedName.find(U'.') == std::u32string::npos) {
        return matchFrom(p.substr(0, p.size() - 2), foldedName);
    }
    return false;
}

bool NaturalLess(std::string_view a, std::string_view b) {
    // Pure ASCII takes a fast path that folds only A–Z; any other text is case-folded by code
    // point first.
    if (IsAscii(a) && IsAscii(b)) {
        const auto fold = [](char c) {
            return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        };
        if (const int order = naturalCompare(a, b, fold); order != 0) {
            return order < 0;
        }
    } else {
        const std::u32string fa = FoldedCodePoints(a);
        const std::u32string fb = FoldedCodePoints(b);
        const auto same = [](char32_t c) { return c; };
        const std::u32string_view va(fa), vb(fb);
        if (const int order = naturalCompare(va, vb, same); order != 0) {
            return order < 0;
        }
    }
    // "File1" and "file1" tie after folding and fall back to byte order, so "File1" sorts first
    // and std::sort gets a strict order.
    return a < b;  // equal apart from case or zero padding: a stable, total order
}

std::vector<std::string> ListSubFolders(const std::string& folder, ListingCache* cache) {
    std::vector<Entry> entries = listFolder(folder);
    std::vector<std::string> names;
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::Folder) {
            names.push_back(entry.name);
        }
    }
    // The cache keeps every entry, files included, so the matching GetFilesInFolder need not list
    // the folder again; a later call for the same folder replaces the entry.
    if (cache != nullptr) {
        cache->entries().byFolder[withSlash(folder)] = std::move(entries);
    }
    return names;
}

std::vector<std::string> GetFilesInFolder(std::string folder, std::string_view pattern,
                                          ListingCache* cache) {
    folder = withSlash(std::move(folder));
    std::vector<Entry> entries;
    bool cached = false;
    if (cache != nullptr) {
        auto& byFolder = cache->entries().byFolder;
        if (const auto it = byFolder.find(folder); it != byFolder.end()) {
            entries = std::move(it->second);  // each folder's files are asked for once
            // Once erased, a second request for the same folder reads the disk again.
            byFolder.erase(it);
            cached = true;
        }
    }
    if (!cached) {
        // A cached listing skips this check. Otherwise a missing path gives an empty list, while a
        // folder that cannot be read still throws from listFolder.
        if (!IsFolder(folder)) {
            return {};  // like a wildcard listing of a missing folder: nothing matches
        }
        entries = listFolder(folder);
    }
    std::vector<std::string> names;
    for (Entry& entry : entries) {
        // Pipes, sockets and devices are no files: IsExistingFile refuses them.
        if (entry.kind == Kind::File && WildcardMatch(pattern, entry.name)) {
            names.push_back(std::move(entry.name));
        }
    }
    return names;
}

std::string MakePrivateTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, otherwise /tmp; mkdtemp replaces the six X's
    // with unique characters and creates the folder with mode 0700.
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        // Every mkdtemp failure is reported as number 70, whatever errno says.
        throw Failure("Could not make a temporary folder in " + FolderOf(folder) + ": " +
                          std::strerror(errno),
                      error::kPermissionDenied);
    }
    return folder;
}

}  // namespace melvantra
