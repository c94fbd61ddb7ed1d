#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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

template <class Accept>
std::vector<std::string> listFolder(const std::string& folder, Accept&& accept) {
    DirHandle dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir) {
        throwListingFailure(errno, folder);
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            isDir = IsFolder(prefix + entry->d_name);
        }
        if (accept(name, isDir)) {
            names.emplace_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        throwListingFailure(errno, folder);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    return names;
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

std::vector<std::string> ListMatchingFiles(const std::string& folder, std::string_view pattern) {
    return listFolder(folder, [&](std::string_view name, bool isDir) {
        return !isDir && WildcardMatch(pattern, name);
    });
}

std::vector<std::string> ListSubFolders(const std::string& folder) {
    return listFolder(folder, [](std::string_view, bool isDir) { return isDir; });
}

std::vector<std::string> GetFilesInFolder(std::string folder, std::string_view pattern) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    if (!IsFolder(folder)) {
        return {};  // like a wildcard listing of a missing folder: nothing matches
    }
    std::vector<std::string> names = ListMatchingFiles(folder, pattern);
    std::erase_if(names, [&](const std::string& name) { return !IsExistingFile(folder + name); });
    return names;
}

}  // namespace melvantra
