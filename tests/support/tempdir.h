/*
 * A uniquely named folder under the system temp directory for one test. The helpers build paths
 * and files inside it. The destructor first gives the owner back full permissions on everything
 * inside, then removes the tree, ignoring every error. Copying is deleted, so only one object ever
 * removes the folder.
 */
#pragma once

#include <stdlib.h>
#include <filesystem>
#include <fstream>

#include <string>

namespace melvantra::testing {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "melvantra-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the pattern's own buffer and returns that buffer.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // Give back permissions a test took away, so everything can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Joins with "/", so dir / "a/b.txt" names a nested file, and write and mkdir create the
    // folders it needs.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Replaces any file already at that path, and returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string full = *this / name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string mkdir(const std::string& name) const {
        const std::string full = *this / name;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string m_path;
};

}  // namespace melvantra::testing
