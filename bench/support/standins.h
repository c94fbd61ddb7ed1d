#pragma once

#include <map>
#include <string>

#include "platform/clockrandom.h"
#include "platform/desktop.h"
#include "platform/settingsstore.h"

// The rest of what the main window needs, for benchmarks that show it.
namespace melvantra::bench {

// Settings kept in memory, so a benchmark neither reads nor changes the user's.
class MemorySettings final : public SettingsStore {
public:
    std::string read(const std::string& application, const std::string& section,
                     const std::string& key, const std::string& defaultValue) override;
    void write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;
    void remove(const std::string& application, const std::string& section,
                const std::string& key) override;

private:
    std::map<std::string, std::string> m_values;
};

// A clock and a random source that give the same figures on every run.
class FixedClock final : public Clock {
public:
    double secondsSinceMidnight() override { return 3600; }
};

class FixedRandom final : public RandomSource {
public:
    void seed(double) override {}
    double next() override { return 0.5; }
};

// A desktop that opens nothing.
class NoDesktop final : public Desktop {
public:
    bool openUrl(const std::string&) override { return true; }
    bool openFolder(const std::string&) override { return true; }
    bool openWithDefaultApplication(const std::string&, const std::string&) override {
        return true;
    }
};

}  // namespace melvantra::bench
