/*
 * Splits a path at its last slash as plain text: "/x" gives folder "/" and name "x", and "x" gives
 * folder ".".
 */
#include "platform/pathtext.h"

namespace melvantra {

std::string FileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

}  // namespace melvantra
