#include <gtest/gtest.h>

#include <filesystem>

#include "filelist/samplefiles.h"
#include "filelist/scrambler.h"
#include "platform/qtplatform.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using namespace testing;

TEST(Scrambler, RoundTripsEveryCodeAndWrapsBy255) {
    NoEventLoop events;
    std::string all;
    for (int c = 1; c <= 255; ++c) {
        all += static_cast<char>(c);
    }
    const std::string scrambled = ScrambleText(all, kScrambleKey, events);
    EXPECT_EQ(scrambled.size(), all.size());
    EXPECT_EQ(UnscrambleText(scrambled, kScrambleKey, events), all);
    EXPECT_EQ(ScrambleText("", kScrambleKey, events), "");

    // c + k below 256 stays; at 256 or more, 255 (not 256) comes off.
    const auto code = [](const std::string& s, std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    EXPECT_EQ(code(ScrambleText("A", "b", events), 0), 'A' + 'b');          // 65 + 98 = 163
    EXPECT_EQ(code(ScrambleText("\x9E", "b", events), 0), 158 + 98 - 255);  // 256 wraps to 1
    EXPECT_EQ(code(ScrambleText("\xFF", "b", events), 0), 255 + 98 - 255);
    // The key repeats: "brimlace" is eight letters.
    EXPECT_EQ(code(ScrambleText("AAAAAAAAA", kScrambleKey, events), 8), 'A' + 'b');

    // Any length, well past 32,767 characters, and a yield per character.
    CountingEventLoop counting;
    const std::string longText(40000, 'x');
    EXPECT_EQ(
        UnscrambleText(ScrambleText(longText, kScrambleKey, counting), kScrambleKey, counting),
        longText);
    EXPECT_EQ(counting.yields, 80000);
}

struct Samples {
    TempDir program;
    QtSettingsStore store;  // the real settings file in the test's config folder
    Settings settings{store};
    NoEventLoop events;
    FakeDialogs dialogs;
    RecordingDesktop desktop;
    FileList list;
    SampleContext context{settings, events, program.path()};

    Samples() { store.write("Kelvarin", "Melvantra", "Snapshot", ""); }
    void load() { LoadSampleFiles(context, list, dialogs, desktop); }
};

TEST(SampleFiles, TheRecordRoundTripsThroughTheSettingsFile) {
    Samples s;
    s.program.write("Samples/b.csv", "");
    s.program.write("Samples/a.txt", "");
    s.program.write("Samples/~c.txt", "");  // nothing is filtered
    s.program.write("Samples/Über é.csv", "");
    RecordSampleFiles(s.context);
    const std::string stored = s.settings.read(setting::kSnapshot);
    EXPECT_FALSE(stored.empty());
    const std::string folder = s.program.path() + "/Samples/";
    EXPECT_EQ(UnscrambleText(stored, kScrambleKey, s.events),
              folder + "a.txt|" + folder + "b.csv|" + folder + "~c.txt|" + folder + "Über é.csv");
}

TEST(SampleFiles, LoadingSkipsMissingAndListedFilesAndStillAsks) {
    Samples s;
    const std::string a = s.program.write("Samples/a.txt", "");
    const std::string b = s.program.write("Samples/b.txt", "");
    const std::string c = s.program.write("Samples/c.txt", "");
    RecordSampleFiles(s.context);
    std::filesystem::remove(b);
    AddFileToList(s.list, c);
    const std::string upper = s.program.path() + "/SAMPLES/a.txt";
    AddFileToList(s.list, upper);  // equal only when case is ignored: a is listed anyway
    s.dialogs.answers = {MessageAnswer::No};
    s.load();
    EXPECT_EQ(s.list.items(), (std::vector<std::string>{c, upper, a}));
    ASSERT_EQ(s.dialogs.messages.size(), 1u);
    EXPECT_EQ(s.dialogs.messages[0].text,
              "Would you like this software to open the folder where these sample files are "
              "stored (so that you can view them before working with them)?");
    EXPECT_EQ(s.dialogs.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(s.desktop.folders.empty());  // No opens nothing

    // Everything listed already: nothing added, the question still comes; Yes opens it.
    s.dialogs.answers = {MessageAnswer::Yes};
    s.load();
    EXPECT_EQ(s.list.count(), 3);
    EXPECT_EQ(s.dialogs.messages.size(), 2u);
    EXPECT_EQ(s.desktop.folders, std::vector<std::string>{s.program.path() + "/Samples/"});
}

TEST(SampleFiles, NoRecordListsNothingButStillAsks) {
    Samples s;
    RecordSampleFiles(s.context);  // no samples folder: an empty record
    EXPECT_EQ(s.settings.read(setting::kSnapshot), "");
    s.load();
    EXPECT_EQ(s.list.count(), 0);
    EXPECT_EQ(s.dialogs.messages.size(), 1u);
}

}  // namespace
}  // namespace melvantra
