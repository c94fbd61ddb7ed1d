#pragma once

#include <string>
#include <string_view>

// Paths taken apart as text, without asking the file system.
namespace melvantra {

// What follows the last "/" ("b.csv" of "/a/b.csv"); the whole text when there is none.
std::string FileNameOf(std::string_view path);

// What comes before the last "/": "/" for a file at the root, "." when there is none.
std::string FolderOf(std::string_view path);

}  // namespace melvantra
