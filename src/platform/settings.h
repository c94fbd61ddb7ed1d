#pragma once

#include <string>

#include "platform/settingsstore.h"

namespace melvantra {

// One stored value: its key and the default a read gives when it is missing.
struct SettingKey {
    const char* name;
    const char* defaultValue;
};

namespace setting {
inline constexpr char kApplication[] = "Kelvarin";
inline constexpr char kSection[] = "Melvantra";

inline constexpr SettingKey kOption1{"Option1", "1"};
inline constexpr SettingKey kOption2{"Option2", "0"};
inline constexpr SettingKey kOption3{"Option3", "0"};
inline constexpr SettingKey kOption4{"Option4", "1"};
inline constexpr SettingKey kExtension{"Extension", "txt"};
inline constexpr SettingKey kLastFolder{"LastFolder", ""};
// Start-up only asks whether it is empty; the sample command unscrambles what it reads (an
// absent key reads as empty, so no samples are listed).
inline constexpr SettingKey kSnapshot{"Snapshot", ""};
}  // namespace setting

// The program's own settings: every key lives under one application and section.
class Settings {
public:
    explicit Settings(SettingsStore& store) : m_store(store) {}

    std::string read(const SettingKey& key) { return read(key, key.defaultValue); }
    std::string read(const SettingKey& key, const std::string& defaultValue) {
        return m_store.read(setting::kApplication, setting::kSection, key.name, defaultValue);
    }
    void write(const SettingKey& key, const std::string& value) {
        m_store.write(setting::kApplication, setting::kSection, key.name, value);
    }

private:
    SettingsStore& m_store;
};

// "True"/"False" in any letter case, or a number (zero is false). Anything else raises a
// type-mismatch failure.
bool ToTruthValue(const std::string& text);
inline const char* TruthText(bool value) {
    return value ? "True" : "False";
}

}  // namespace melvantra
