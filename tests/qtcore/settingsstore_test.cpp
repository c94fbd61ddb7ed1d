#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/qtplatform.h"
#include "support/processes.h"

namespace melvantra {
namespace {

TEST(QtSettingsStore, SettingsThatCannotBeReadOrWritten) {
    // A corrupt settings file reads as defaults; a read-only folder drops writes quietly.
    const char* home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    std::filesystem::create_directories(home);
    const std::string ini = std::string(home) + "/Kelvarin.ini";
    std::ofstream(ini, std::ios::binary) << "\x01\x02[[[\xFF\nOption1=\nthis is = not ini\n\0\0";
    QtSettingsStore store;
    EXPECT_EQ(store.read("Kelvarin", "Melvantra", "Extension", "txt"), "txt");
    store.write("Kelvarin", "Melvantra", "Extension", "csv");
    EXPECT_EQ(store.read("Kelvarin", "Melvantra", "Extension", "txt"), "csv");
    std::filesystem::remove(ini);
    EXPECT_EQ(testing::RunAsNobody([&] {
                  QtSettingsStore readOnly;  // nobody may not write the config folder
                  readOnly.write("Kelvarin", "Melvantra", "Extension", "doc");
                  return 0;
              }),
              0);
}

}  // namespace
}  // namespace melvantra
