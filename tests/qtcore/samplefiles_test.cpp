/*
 * Tests that the sample files in the program folder's Samples folder are recorded as a scrambled
 * settings value, and that loading that record adds them to the file list. Samples joins a real
 * settings store, fake dialogs and a recording desktop into one SampleContext. Each test calls
 * RecordSampleFiles before load, and the record is read back through the settings file. Loading is
 * checked both for the files it adds and for the question about opening the folder, which comes on
 * every load.
 */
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

struct Samples {
    TempDir program;
    QtSettingsStore store;  // the real settings file in the test's config folder
    Settings settings{store};
    NoEventLoop events;
    FakeDialogs dialogs;
    RecordingDesktop desktop;
    FileList list;
    // settings is built from store and context from settings, so these members must stay declared
    // in this order. program.path() makes the Samples folder be looked for under the temporary
    // directory.
    SampleContext context{settings, events, program.path()};

    // Starts each test from an empty snapshot value, so the record the test checks is only the one
    // its own RecordSampleFiles call writes.
    Samples() { store.write("Kelvarin", "Melvantra", "Snapshot", ""); }
    void load() { LoadSampleFiles(context, list, dialogs, desktop); }
};

TEST(SampleFiles, TheRecordRoundTripsThroughTheSettingsFile) {
    Samples s;
    s.program.write("Samples/b.csv", "");
    s.program.write("Samples/a.txt", "");
    s.program.write("Samples/~c.txt", "");  // nothing is filtered
    s.program.write("Samples/Über é.csv", "");
    // The record holds full paths in byte order, joined by '|': 'a' < 'b' < '~' (0x7E) < 'Ü' (0xC3
    // as its first UTF-8 byte).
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
    // b is deleted after recording, so the record still names it and loading must skip it.
    std::filesystem::remove(b);
    AddFileToList(s.list, c);
    const std::string upper = s.program.path() + "/SAMPLES/a.txt";
    AddFileToList(s.list, upper);  // equal only when case is ignored: a is listed anyway
    s.dialogs.answers = {MessageAnswer::No};
    s.load();
    // c and upper keep their places and a is appended after them; b no longer exists, so it is
    // left out.
    EXPECT_EQ(s.list.items(), (std::vector<std::string>{c, upper, a}));
    ASSERT_EQ(s.dialogs.messages.size(), 1u);
    EXPECT_EQ(s.dialogs.messages[0].text,
              "Would you like this software to open the folder where these sample files are "
              "stored (so that you can view them before working with them)?");
    EXPECT_EQ(s.dialogs.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(s.desktop.folders.empty());  // No opens nothing

    // Everything listed already: nothing added, the question still comes; Yes opens it.
    s.dialogs.answers = {MessageAnswer::Yes};
    // A second load finds all three present files already listed, so the count stays 3.
    s.load();
    EXPECT_EQ(s.list.count(), 3);
    EXPECT_EQ(s.dialogs.messages.size(), 2u);
    // Yes opens the Samples folder itself, with a trailing slash.
    EXPECT_EQ(s.desktop.folders, std::vector<std::string>{s.program.path() + "/Samples/"});
}

TEST(SampleFiles, NoRecordListsNothingButStillAsks) {
    Samples s;
    RecordSampleFiles(s.context);  // no samples folder: an empty record
    EXPECT_EQ(s.settings.read(setting::kSnapshot), "");
    // An empty record adds nothing, and the question is still asked once.
    s.load();
    EXPECT_EQ(s.list.count(), 0);
    EXPECT_EQ(s.dialogs.messages.size(), 1u);
}

}  // namespace
}  // namespace melvantra
