#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/failure.h"

namespace melvantra {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[noreturn]] void throwListingFailure(int errorCode, const std::string& folder) {
    const std::string reason = std::strerror(errorCode);
    if (errorCode == EACCES || errorCode == EPERM) {
        throw Failure("Permission denied: " + folder, error::kPermissionDenied);
    }
    if (errorCode == ENOENT || errorCode == ENOTDIR) {
        throw Failure("Path not found: " + folder, error::kPathNotFound);
    }
    throw Failure("Cannot list " + folder + ": " + reason, 75);
}

std::string baseName(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const std::size_t slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

bool matchFrom(std::string_view pattern, std::string_view name) {
    // Iterative match with backtracking to the last "*".
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

enum class Kind { File, Folder, Other };

struct Entry {
    std::string name;
    Kind kind;
};

// The entries of a folder, "." and ".." left out, in natural order. The kind comes from the
// directory itself where it can, so a plain file costs no extra system call.
std::vector<Entry> listFolder(const std::string& folder) {
    DirHandle dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir) {
        throwListingFailure(errno, folder);
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        Kind kind = Kind::Other;
        switch (entry->d_type) {
            case DT_REG:
                kind = Kind::File;
                break;
            case DT_DIR:
                kind = Kind::Folder;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                const std::string path = prefix + entry->d_name;
                kind = IsFolder(path)         ? Kind::Folder
                       : IsExistingFile(path) ? Kind::File
                                              : Kind::Other;
                break;
            }
            default:
                break;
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
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

int GetAttributes(const std::string& path) {
    struct stat link {};
    if (path.empty() || ::lstat(path.c_str(), &link) != 0) {
        throwListingFailure(path.empty() ? ENOENT : errno, path);
    }
    struct stat target = link;
    int value = 0;
    if (S_ISLNK(link.st_mode)) {
        value |= attribute::kAlias;
        if (::stat(path.c_str(), &target) != 0) {
            target = link;  // a dangling link is just a link
        }
    }
    if (S_ISDIR(target.st_mode)) {
        value |= attribute::kDirectory;
    } else if (S_ISREG(target.st_mode)) {
        value |= attribute::kArchive;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        value |= attribute::kReadOnly;
    }
    const std::string name = baseName(path);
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
    if (matchFrom(pattern, name)) {
        return true;
    }
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos) {
        return matchFrom(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

bool NaturalLess(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && isDigit(b[ej])) {
                ++ej;
            }
            std::string_view da = a.substr(i, ei - i);
            std::string_view db = b.substr(j, ej - j);
            const auto trim = [](std::string_view d) {
                const std::size_t first = d.find_first_not_of('0');
                return first == std::string_view::npos ? std::string_view() : d.substr(first);
            };
            const std::string_view ta = trim(da);
            const std::string_view tb = trim(db);
            if (ta.size() != tb.size()) {
                return ta.size() < tb.size();
            }
            if (ta != tb) {
                return ta < tb;
            }
            i = ei;
            j = ej;
            continue;
        }
        const char ca = lower(a[i]);
        const char cb = lower(b[j]);
        if (ca != cb) {
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        }
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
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
            byFolder.erase(it);
            cached = true;
        }
    }
    if (!cached) {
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

}  // namespace melvantra
