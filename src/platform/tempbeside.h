#pragma once

#include <memory>
#include <string>

// Writing a file safely: the new content goes to a temporary file beside the target and is
// renamed over it only when complete, so a failed or interrupted save leaves an existing
// file as it was. A symbolic link is followed and kept; a target that is no regular file is
// refused. Failures name the target ("Could not save "…": reason").
namespace melvantra {

class TempBeside {
public:
    explicit TempBeside(const std::string& target);
    ~TempBeside();
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    // Where to write the new content.
    const std::string& path() const;
    // Puts the written file in the target's place, with the target's permissions.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Raises the failure of a save of `path`.
[[noreturn]] void SaveFailed(const std::string& path, const std::string& reason);

}  // namespace melvantra
