#pragma once

#include <string>

namespace melvantra {

// Hands an address or a folder to the desktop's default application; never runs a shell.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual bool openUrl(const std::string& url) = 0;
    virtual bool openFolder(const std::string& path) = 0;
    // Hands a file to the desktop's default application for its type; false when none is
    // set up for the type.
    virtual bool openWithDefaultApplication(const std::string& path,
                                            const std::string& mimeType) = 0;
};

}  // namespace melvantra
