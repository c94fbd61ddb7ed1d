/*
 * Tests how folder trees, dialog picks and dropped paths become entries of a FileList. Each test
 * builds a tree in a TempDir, runs one call with a Walk or AddAll bundle of fakes, and compares
 * the listed paths, made relative to the tree's root, with the expected order. The fakes record
 * what the code under test did: the dialog messages it showed, the yields it made to the event
 * loop, the pointer shapes it set and the settings it stored. The permission tests run the walk
 * through RunAsNobody, so the permission bits take effect. They compare the lambda's 0 or 1 with
 * the 0 expected back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "filelist/addfiles.h"
#include "folderscan/addallfiles.h"
#include "folderscan/addfolder.h"
#include "platform/constants.h"
#include "platform/filesystem.h"
#include "support/fakes.h"
#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using namespace testing;

// Bundles what one walk needs. The dialogs and events members are declared before context, which
// holds them by reference, so they already exist when it is built. Tests afterwards read the
// messages and yields those fakes recorded.
struct Walk {
    FakeDialogs dialogs;
    CountingEventLoop events;
    WalkContext context{dialogs, events};
    FileList list;

    // The listed paths relative to `root`.
    std::vector<std::string> relative(const std::string& root) const {
        // Paths that start with root plus a separator lose that prefix, found by rfind at position
        // 0 as a prefix test. For example, root "/t/S" turns "/t/S/a/a.txt" into "a/a.txt". Any
        // other path is kept whole, so a stray entry shows in full when a comparison fails.
        std::vector<std::string> out;
        for (const auto& item : list.items()) {
            out.push_back(item.rfind(root + "/", 0) == 0 ? item.substr(root.size() + 1) : item);
        }
        return out;
    }
};

TEST(FolderWalk, IsBreadthFirstWithEachFolderInNaturalOrder) {
    TempDir dir;
    dir.write("S/s.txt", "");
    dir.write("S/b/b.txt", "");
    dir.write("S/a/a.txt", "");
    dir.write("S/a/a1/a1.txt", "");
    dir.write("S/b/b1/b1.txt", "");
    dir.write("S/file10.txt", "");
    dir.write("S/File2.txt", "");
    Walk w;
    AddFolderTreeToList(dir / "S", "*.*", w.list, w.context);
    // The root's files come first, then every file one level down, then two levels down. Within a
    // folder, letter case is ignored and runs of digits compare as numbers, so File2 precedes
    // file10 (2 < 10) and both precede s.txt. Folder a is walked before b at each level.
    EXPECT_EQ(w.relative(dir / "S"),
              (std::vector<std::string>{"File2.txt", "file10.txt", "s.txt", "a/a.txt", "b/b.txt",
                                        "a/a1/a1.txt", "b/b1/b1.txt"}));
    EXPECT_TRUE(w.dialogs.messages.empty());
    // The walk must hand control back to the event loop at least once, even on a tree this small.
    EXPECT_GT(w.events.yields, 0);
}

TEST(FolderWalk, SkipRules) {
    TempDir dir;
    const std::string s = dir / "S";
    dir.write("S/plain.txt", "");
    dir.write("S/.hidden.txt", "");      // hidden regular file: value 34, left out
    dir.write("S/~lock.txt", "");        // "~" names are left out
    dir.write("S/.git/inside.txt", "");  // a hidden folder (18) is entered
    dir.write("S/café/in.txt", "");      // folders in any script, or with "?", are walked
    dir.write("S/日本/in.txt", "");
    dir.write("S/日本/deeper/in.txt", "");
    dir.write("S/why?/in.txt", "");
    dir.write("S/dash\xE2\x80\x93name/in.txt", "");
    dir.write("S/bad\xFFutf8/in.txt", "");
    dir.mkdir("S/empty");
    ::mkfifo((s + "/pipe.txt").c_str(), 0600);  // not a file
    ::symlink((s + "/plain.txt").c_str(), (s + "/link.txt").c_str());
    ::symlink(s.c_str(), (s + "/loop").c_str());  // a cycle: ends by the path bound
    // The FIFO, the file link and the self-link are made with raw calls, so the walk meets an
    // entry that is no regular file, a link to a file and a cycle.
    Walk w;
    AddFolderTreeToList(s, "*.*", w.list, w.context);
    std::vector<std::string> got = w.relative(s);
    // The cycle repeats the tree below S until the system stops following links: keep one
    // level.
    std::erase_if(got, [](const std::string& p) { return p.rfind("loop/", 0) == 0; });
    // The linked file is listed like a plain one, while the FIFO, the hidden file, the "~" file
    // and the empty folder add nothing. Subfolders follow in natural order by their bytes, so
    // bad\xFFutf8 comes before café, and the deeper folder inside 日本 comes last.
    EXPECT_EQ(got, (std::vector<std::string>{"link.txt", "plain.txt", ".git/inside.txt",
                                             "bad\xFFutf8/in.txt", "café/in.txt",
                                             "dash\xE2\x80\x93name/in.txt", "why?/in.txt",
                                             "日本/in.txt", "日本/deeper/in.txt"}));
    EXPECT_TRUE(w.dialogs.messages.empty());

    // A tree thousands of bytes deep is walked to the bottom.
    std::string deep = "D";
    // Each level adds about 50 bytes: "/level-", one or two digits, "-" and 40 x's. Ten one-digit
    // levels of 49 bytes and fifty two-digit levels of 50 bytes give 2990, and the temp dir and
    // "/bottom.txt" push the full path past 3000.
    for (int level = 0; level < 60; ++level) {
        deep += "/level-" + std::to_string(level) + "-" + std::string(40, 'x');
    }
    dir.write(deep + "/bottom.txt", "");
    Walk deepWalk;
    AddFolderTreeToList(dir / "D", "*.txt", deepWalk.list, deepWalk.context);
    ASSERT_EQ(deepWalk.list.count(), 1);
    // Items are numbered from 1, so text(1) is the only entry.
    EXPECT_GT(deepWalk.list.text(1).size(), 3000u);

    // A folder just short of PATH_MAX can hold names whose full path is longer: no program
    // can open such a file by its path, so it is left out, and its shorter neighbour is not.
    {
        // The chain is built with mkdirat and openat relative to a descriptor, so every call
        // passes only a short name, however long the full path grows.
        std::string folder = dir / "P";
        ::mkdir(folder.c_str(), 0700);
        int fd = ::open(folder.c_str(), O_DIRECTORY);
        // Each step adds a 200-byte name, or one sized so that the folder ends at PATH_MAX - 29.
        // The loop stops once the folder is at least PATH_MAX - 40 bytes, so it ends between those
        // two lengths.
        while (folder.size() < PATH_MAX - 40) {
            const std::string name(std::min<std::size_t>(200, PATH_MAX - 30 - folder.size()), 'p');
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
            // The descriptor moves down one level, and the parent's descriptor is closed.
            const int inner = ::openat(fd, name.c_str(), O_DIRECTORY);
            ::close(fd);
            fd = inner;
            folder += "/" + name;
        }
        const std::string longName(60, 'n');
        // "/fits.txt" adds 9 bytes and stays under PATH_MAX. The 64-byte name plus its separator
        // adds 65 and passes PATH_MAX by at least 25.
        for (const std::string& name : {std::string("fits.txt"), longName + ".txt"}) {
            ::close(::openat(fd, name.c_str(), O_CREAT | O_WRONLY, 0600));
        }
        ::close(fd);
        Walk edge;
        AddFolderTreeToList(dir / "P", "*.txt", edge.list, edge.context);
        ASSERT_EQ(edge.list.count(), 1);
        EXPECT_EQ(edge.list.text(1), folder + "/fits.txt");
        // The one kept entry must really be reachable by its path.
        EXPECT_TRUE(IsExistingFile(edge.list.text(1)));
        EXPECT_TRUE(edge.dialogs.messages.empty());
    }

    // Dropped on their own, the hidden and "~" files are listed as dropped.
    Walk drop;
    // Files dropped by name skip the hidden and "~" rules that apply inside folders. The path that
    // does not exist is not listed.
    DropPathsOnList({s + "/.hidden.txt", s + "/~lock.txt", s + "/vanished.txt"}, drop.list,
                    drop.context);
    EXPECT_EQ(drop.relative(s), (std::vector<std::string>{".hidden.txt", "~lock.txt"}));
}

TEST(FolderWalk, FoldersThatMayNotBeListedAreDroppedSilently) {
    TempDir dir;
    dir.write("S/a.txt", "");
    dir.write("S/locked/secret.txt", "");
    dir.write("S/open/b.txt", "");
    dir.write("S/open/locked2/secret.txt", "");
    ::chmod((dir / "S/locked").c_str(), 0700);
    ::chmod((dir / "S/open/locked2").c_str(), 0700);
    ::chmod(dir.path().c_str(), 0755);
    for (const char* p : {"S", "S/open"}) {
        ::chmod((dir / p).c_str(), 0755);
    }
    const std::string s = dir / "S";
    // Root reads everything: walk as a user without the permission.
    const int code = RunAsNobody([&] {
        Walk w;
        AddFolderTreeToList(s, "*.*", w.list, w.context);
        // An unreadable folder at any depth is skipped together with everything beneath it, and no
        // message is shown.
        const bool rest = w.relative(s) == std::vector<std::string>{"a.txt", "open/b.txt"};
        return rest && w.dialogs.messages.empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // A start folder that may not be listed adds nothing and says nothing.
    EXPECT_EQ(RunAsNobody([&] {
                  Walk w;
                  AddFolderTreeToList(s + "/locked", "*.*", w.list, w.context);
                  return w.list.count() == 0 && w.dialogs.messages.empty() ? 0 : 1;
              }),
              0);
}

TEST(FolderWalk, AFolderThatCanBeListedButNotEnteredAddsNothing) {
    TempDir dir;
    dir.write("S/a.txt", "");
    dir.write("S/shut/secret.txt", "");
    dir.write("S/shut/inner/deep.txt", "");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "S").c_str(), 0755);
    ::chmod((dir / "S/shut").c_str(), 0744);  // read, but no search, for others
    const std::string s = dir / "S";
    EXPECT_EQ(RunAsNobody([&] {
                  Walk w;
                  AddFolderTreeToList(s, "*.*", w.list, w.context);
                  return w.relative(s) == std::vector<std::string>{"a.txt"} &&
                                 w.dialogs.messages.empty()
                             ? 0
                             : 1;
              }),
              0);
}

// Matching ignores letter case, also beyond ASCII, and a pattern must match the whole name. So
// "*.txt" rejects "a.txt.bak", and a blank in the pattern must be present in the name. "*.*"
// matches names without a dot, and even the empty name. The last case has an invalid UTF-8 byte
// before the extension and still matches.
TEST(Wildcards, FollowTheDesktopsRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "report.txt", true},
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "atxt", false},
        {"*. txt", "a. txt", true},
        {"*. txt", "a.txt", false},
        {"*.doc", "x.docx", false},
        {"*.t?t", "a.txt", true},
        {"*.t?t", "a.tt", false},
        {"*.*", "", true},
        {"a*b*c", "aXXbYYc", true},
        // Letters beyond ASCII fold too, and "?" is one character, not one byte.
        {"*.ÄBC", "j.äbc", true},
        {"*.t?t", "a.tët", true},
        {"ΣΊΣΥΦΟΣ*", "σίσυφος.txt", true},
        {"*.INI", "a.ini", true},
        {"*.txt", "caf\xE9.TXT", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
    // NaturalLess compares runs of digits as numbers and ignores letter case, also for accented
    // letters. "b" is not less than "A" because a < b once case is ignored.
    EXPECT_TRUE(NaturalLess("file2", "file10"));
    EXPECT_TRUE(NaturalLess("File1", "file2"));
    EXPECT_FALSE(NaturalLess("b", "A"));
    EXPECT_TRUE(NaturalLess("äa", "Äb"));
    EXPECT_TRUE(NaturalLess("Élan2", "élan10"));
}

TEST(AddTextFiles, ListsWhatTheDialogReturns) {
    FakeDialogs dialogs;
    FileList list;
    // A single pick comes back as the full path. Several picks come back as the folder and each
    // name, separated by NUL bytes. So "/data\0a.txt\0b.csv" (17 bytes) lists "/data/a.txt" and
    // "/data/b.csv", and the root folder "/" joined with "root.txt" gives "/root.txt". The empty
    // result is a cancel.
    dialogs.openResults = {"/data/one file.txt", std::string("/data\0a.txt\0b.csv", 17),
                           std::string("/\0root.txt", 10), ""};
    AddTextFiles(dialogs, list);  // one file: exactly as returned
    AddTextFiles(dialogs, list);  // several: folder joined with each name
    AddTextFiles(dialogs, list);  // several in the root: the doubled separator is tidied
    AddTextFiles(dialogs, list);  // cancelled: nothing
    EXPECT_EQ(list.items(), (std::vector<std::string>{"/data/one file.txt", "/data/a.txt",
                                                      "/data/b.csv", "/root.txt"}));
    // Each call asks the dialog once, including the cancelled one.
    ASSERT_EQ(dialogs.openRequests.size(), 4u);
    EXPECT_EQ(dialogs.openRequests[0].title,
              "Add File(s) - Use Ctrl & Shift to select multiple files");
    EXPECT_EQ(dialogs.openRequests[0].filter, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    EXPECT_TRUE(dialogs.openRequests[0].multiSelect);
    EXPECT_TRUE(dialogs.messages.empty());

    // When the dialog reports a full result buffer, one plain message points the user to Add All,
    // and the list keeps its four entries.
    dialogs.failOpenWithBufferError = true;
    AddTextFiles(dialogs, list);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" "
              "button.");
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::None);
    EXPECT_EQ(list.count(), 4);
}

// Paths are handled in the order dropped, and each folder is expanded in place, its own files
// before those of its subfolders. The "~" file inside F is skipped, and F dropped twice is listed
// twice, since duplicates are not removed.
TEST(DropPaths, KeepTheDropsOrderAndExpandFolders) {
    TempDir dir;
    const std::string f1 = dir.write("one.txt", "");
    dir.write("F/x.csv", "");
    dir.write("F/~skip.txt", "");
    dir.write("F/sub/y.dat", "");
    dir.write("G/z.txt", "");
    const std::string f2 = dir.write("two.bin", "");
    Walk w;
    DropPathsOnList({dir / "F", f1, dir / "G", f2, dir / "F"}, w.list, w.context);
    EXPECT_EQ(w.relative(dir.path()),
              (std::vector<std::string>{"F/x.csv", "F/sub/y.dat", "one.txt", "G/z.txt", "two.bin",
                                        "F/x.csv", "F/sub/y.dat"}));
}

// Extends Walk with a settings object over an in-memory store and a fake window. stored() checks
// count before operator[], so reading a missing key returns "<unset>" without inserting it.
struct AddAll : Walk {
    MemorySettingsStore store;
    Settings settings{store};
    FakeWindow window;
    void run() { AddAllFilesInFolder(settings, list, window, context); }
    std::string stored(const char* key) {
        return store.values.count(std::string("Kelvarin/Melvantra/") + key)
                   ? store.values[std::string("Kelvarin/Melvantra/") + key]
                   : "<unset>";
    }
};

TEST(AddAllFilesInFolder, ThreeOutcomes) {
    TempDir dir;
    dir.write("T/a.txt", "");
    dir.write("T/B.TXT", "");
    dir.write("T/c.csv", "");
    dir.write("T/deep/d.txt", "");
    dir.write("T/deep/~e.txt", "");

    // Cancel at the prompt: nothing changes, the pointer is never touched.
    AddAll a;
    // An empty reply stands for Cancel at the extension prompt.
    a.dialogs.inputResults = {""};
    a.run();
    ASSERT_EQ(a.dialogs.inputPrompts.size(), 1u);
    EXPECT_EQ(a.dialogs.inputPrompts[0],
              "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for "
              "all doc files, etc.)");
    // With nothing stored, the prompt offers "txt". Case c shows that a stored extension is
    // offered instead.
    EXPECT_EQ(a.dialogs.inputDefaults[0], "txt");
    EXPECT_TRUE(a.dialogs.folderTitles.empty());
    EXPECT_EQ(a.stored("Extension"), "<unset>");
    EXPECT_TRUE(a.window.pointerHistory.empty());

    // Cancel in the picker: the extension is saved, the folder is not.
    AddAll b;
    b.store.values["Kelvarin/Melvantra/LastFolder"] = "/old";
    // The reply is saved exactly as typed, leading blank included. The folder picker opens at the
    // stored last folder.
    b.dialogs.inputResults = {" csv"};
    b.dialogs.folderResults = {""};
    b.run();
    EXPECT_EQ(b.stored("Extension"), " csv");
    EXPECT_EQ(b.dialogs.folderTitles, std::vector<std::string>{"Please select folder:"});
    EXPECT_EQ(b.dialogs.folderStarts, std::vector<std::string>{"/old"});
    EXPECT_EQ(b.stored("LastFolder"), "/old");
    EXPECT_EQ(b.list.count(), 0);

    // A folder chosen: both saved, the matching files added, busy while walking.
    AddAll c;
    c.store.values["Kelvarin/Melvantra/Extension"] = "csv";
    c.dialogs.inputResults = {"txt"};
    c.dialogs.folderResults = {dir / "T"};
    c.run();
    EXPECT_EQ(c.dialogs.inputDefaults[0], "csv");
    EXPECT_EQ(c.stored("Extension"), "txt");
    EXPECT_EQ(c.stored("LastFolder"), dir / "T");
    // "txt" matches a.txt and B.TXT regardless of case, plus deep/d.txt. c.csv does not match, and
    // ~e.txt is skipped by the "~" rule.
    EXPECT_EQ(c.relative(dir / "T"), (std::vector<std::string>{"a.txt", "B.TXT", "deep/d.txt"}));
    // The pointer is busy only while the folder is being walked.
    EXPECT_EQ(c.window.pointerHistory, (std::vector<Pointer>{Pointer::Busy, Pointer::Default}));

    // "*" gives every file; a reply as typed with a blank matches nothing here.
    AddAll d;
    d.dialogs.inputResults = {"*"};
    d.dialogs.folderResults = {dir / "T"};
    d.run();
    // The four files are a.txt, B.TXT, c.csv and deep/d.txt, with ~e.txt still left out.
    EXPECT_EQ(d.list.count(), 4);
}

}  // namespace
}  // namespace melvantra
