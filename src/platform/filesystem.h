#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace melvantra {

// File attribute values, as the folder rules compare them.
namespace attribute {
inline constexpr int kReadOnly = 1;  // no write permission for the user
inline constexpr int kHidden = 2;    // the name starts with "."
inline constexpr int kSystem = 4;    // never set here
inline constexpr int kDirectory = 16;
inline constexpr int kArchive = 32;  // a regular file
inline constexpr int kAlias = 1024;  // a symbolic link
}  // namespace attribute

// True when the entry's date and time can be read; never fails.
bool FileExists(const std::string& path);

// The attribute value of a path; Failure 76 when it does not exist, 70 when it may not be
// looked at.
int GetAttributes(const std::string& path);

// True only for a regular file, or a link to one; never opens (so never blocks on) anything.
bool IsExistingFile(const std::string& path);

// True when the path is a folder (or a link to one); never fails.
bool IsFolder(const std::string& path);

// Case-insensitive wildcard match: "*" any run, "?" one character; a pattern ending in ".*"
// also matches names without a dot, so "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Natural order: case-insensitive, runs of digits compared as numbers.
bool NaturalLess(std::string_view a, std::string_view b);

// One walk lists every folder twice, once for its sub-folders and once for its files. The
// first listing is kept here for the second, so each folder is read once.
class ListingCache {
public:
    ListingCache();
    ~ListingCache();
    ListingCache(const ListingCache&) = delete;
    ListingCache& operator=(const ListingCache&) = delete;
    struct Entries;
    Entries& entries() { return *m_entries; }

private:
    std::unique_ptr<Entries> m_entries;
};

// Names of the immediate sub-folders (links to folders included), "." and ".." left out, in
// natural order. Failure 70 (may not be listed), 76 (gone) or another number.
std::vector<std::string> ListSubFolders(const std::string& folder, ListingCache* cache = nullptr);

// The names of the files of a folder (with or without its trailing "/") that match the
// pattern and pass IsExistingFile. A missing folder has no files; any other failing listing
// goes to the caller.
std::vector<std::string> GetFilesInFolder(std::string folder, std::string_view pattern,
                                          ListingCache* cache = nullptr);

// A new folder only this user can enter, in the system's temporary folder ($TMPDIR, else
// /tmp), named "PREFIX-" and six random characters; raises a Failure when none can be made.
std::string MakePrivateTempFolder(const std::string& prefix);

}  // namespace melvantra
