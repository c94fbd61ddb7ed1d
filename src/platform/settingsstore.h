#pragma once

#include <string>

namespace melvantra {

// Per-user text values addressed by application, section and key. Values are byte strings
// and come back exactly as written.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::string read(const std::string& application, const std::string& section,
                             const std::string& key, const std::string& defaultValue) = 0;
    // A write that cannot reach the disk is dropped quietly; the program goes on.
    virtual void write(const std::string& application, const std::string& section,
                       const std::string& key, const std::string& value) = 0;
    // Drops a key; a missing one is no error.
    virtual void remove(const std::string& application, const std::string& section,
                        const std::string& key) = 0;
};

}  // namespace melvantra
