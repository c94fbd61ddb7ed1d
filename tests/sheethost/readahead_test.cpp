/*
 * Checks that reading files ahead on worker threads changes nothing a caller can see. Each file
 * ReadAhead hands over must dump exactly as a direct sheethost::OpenSourceFile of it. A whole
 * import run must leave the same sheets, messages, open records, progress and yields with zero,
 * one or three workers. Helpers build inputs (rows, mixedFiles), turn a source or a run into
 * comparable text (describe, runImport) and poll for what worker threads do (eventually). The
 * ReadAhead cases call expect with the coming paths first, wait on ready() or counts(), then open
 * files in or out of that order and check handedOver, the window's bounds, the ticking thread and
 * that no worker outlives an ended run.
 */
#include "sheethost/readahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bench/support/benchsupport.h"
#include "filelist/filelist.h"
#include "import/importrun.h"
#include "sheethost/engine.h"
#include "support/dump.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using namespace testing;
using sheethost::OpenedSource;
using sheethost::ReadAhead;
using sheethost::ReadSettings;

// Waits for what other threads do; false if it never comes.
bool eventually(const std::function<bool()>& condition) {
    // Polls about once a millisecond for up to 20000 tries, roughly twenty seconds, so a slow
    // worker thread still gets there on a loaded machine.
    for (int i = 0; i < 20000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked once more after the loop, so a condition that turns true during the last sleep still
    // counts.
    return condition();
}

// Counts this process's threads as the entries under /proc/self/task, one per thread on Linux;
// comparing two counts shows whether workers were left running.
std::size_t threadsNow() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

std::string rows(const std::string& tag, int count) {
    // A header plus count rows: for tag "a" and r = 1 the row is 1,a1,001,2024-03-02, the amount
    // keeping leading zeros and the day cycling 1 to 9 as r % 9 + 1; a count of 0 gives the header
    // alone.
    std::string text = "id,name,amount,date\n";
    for (int r = 1; r <= count; ++r) {
        text += std::to_string(r) + "," + tag + std::to_string(r) + ",00" + std::to_string(r) +
                ",2024-03-0" + std::to_string(r % 9 + 1) + "\n";
    }
    return text;
}

// Every cell of an opened source, or the words of its failure.
std::string describe(const std::function<OpenedSource()>& open) {
    std::ostringstream out;
    // The open call runs inside the try, so a Failure it throws becomes one "failed" line that
    // compares like any other result.
    try {
        const OpenedSource source = open();
        out << source.readAs << '\n';
        for (const auto& sheet : source.sheets) {
            out << "sheet " << sheet.name << (sheet.hidden ? " hidden" : "") << '\n';
            sheethost::SheetCells cells;
            // The whole store as one rectangle from row 0, column 0; an empty sheet gives an empty
            // rectangle and is skipped, leaving only its heading line.
            const sheethost::Rect extent{0, 0, sheet.cells->rows(), sheet.cells->columns()};
            if (!extent.empty()) {
                // A single block covering the extent puts every cell at its own position, so Dump
                // lists them all.
                cells.place(extent, {sheethost::Block{sheet.cells, 0, 0, extent}});
            }
            out << Dump(cells);
        }
        for (const auto& note : source.notes) {
            out << "note " << note << '\n';
        }
    } catch (const Failure& failure) {
        out << "failed " << failure.number << ' ' << failure.description << '\n';
    }
    return out.str();
}

// A list of every kind of file a run meets: text of several sizes, an empty file, one
// refused for what it is, a missing one, a folder and a workbook.
std::vector<std::string> mixedFiles(const TempDir& dir) {
    std::vector<std::string> files;
    files.push_back(dir.write("first.csv", rows("a", 20)));
    files.push_back(dir.write("empty.csv", ""));
    // Its first bytes are not text though its name ends in .csv.
    files.push_back(dir.write("picture.csv", std::string("\x89PNG\r\n\x1A\n", 8) + "data"));
    // Never written, so opening it fails.
    files.push_back(dir / "missing.csv");
    files.push_back(dir.mkdir("folder"));
    std::filesystem::copy_file(MELVANTRA_SOURCE "/fuzz/corpus/workbook/openpyxl.xlsx",
                               dir / "book.xlsx");
    files.push_back(dir / "book.xlsx");
    files.push_back(dir.write("large.txt", [] {
        std::string text;
        // 60,000 tab-separated rows make this file far larger than the rest.
        for (int r = 0; r < 60000; ++r) {
            text += "row " + std::to_string(r) + "\t1,5\t" + std::to_string(r * 7) + "\n";
        }
        return text;
    }()));
    // Twelve files of 0, 30, … 330 data rows; part0 is a header alone.
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.write("part" + std::to_string(i) + ".csv", rows("p", i * 30)));
    }
    files.push_back(dir.write("semicolons.txt", "a;b;c\n1;2,5;3\n"));
    files.push_back(files.front());  // listed twice
    return files;
}

// Everything a run leaves to be seen, told as text: the result's sheets and cells, the
// reports, the record of the files, the progress and the turns of the event loop.
struct RunSeen {
    // Each item on a line of its own, compared whole between runs.
    std::string text;
    // counts().handedOver of the engine's ReadAhead after the run: files the run took from
    // read-ahead instead of reading them again.
    std::size_t handedOver = 0;
    int ticksElsewhere = 0;  // ticks on any thread but the run's
};

// Runs one quiet import of files through an Engine with the given number of read-ahead workers, 0
// for none, and returns what it left as text.
RunSeen runImport(const std::vector<std::string>& files, bool oneSheet, int workers,
                  bool waitForReadAhead) {
    RunSeen seen;
    // Ticks belong on this thread; a tick on any other thread is counted in ticksElsewhere.
    const auto runThread = std::this_thread::get_id();
    // Filled by the show callback; the result's sheets are read from the instance it last showed.
    std::shared_ptr<sheethost::Instance> shown;
    sheethost::Engine engine(sheethost::EngineOptions{
        .tick =
            [&] {
                if (std::this_thread::get_id() != runThread) {
                    ++seen.ticksElsewhere;
                }
            },
        .show = [&](const std::shared_ptr<sheethost::Instance>& i) { shown = i; },
        .readAheadWorkers = workers});
    FakeDialogs dialogs;
    CountingEventLoop events;
    FakeWindow window;
    FileList list;
    for (const auto& path : files) {
        AddFileToList(list, path);
    }
    // Only on the first yield, before the first file is asked for, the run blocks until two files
    // are ready, so at least two are sure to be handed over.
    if (waitForReadAhead) {
        // Before the first file is asked for, the next ones are read ahead.
        events.onYield = [&](int n) {
            if (n == 1) {
                EXPECT_TRUE(eventually([&] { return engine.readAhead().ready() >= 2; }));
            }
        };
    }
    ImportContext context = bench::QuietRun(engine, dialogs, events, window, list, oneSheet);
    // ImportFiles runs the whole list on this thread; everything below reads what it left behind.
    ImportFiles(context);

    std::ostringstream out;
    // Sheets of the book last shown, then the messages, the open records with notes, the progress
    // texts and the yield count: all must match between runs with and without read-ahead.
    for (const auto& sheet : shown->lastBook()->sheets()) {
        out << "sheet " << sheet->name() << '\n' << Dump(sheet->cells());
    }
    for (const auto& message : dialogs.messages) {
        out << "message " << message.text << '\n';
    }
    // One line per file the engine tried, with its refusal and detected kind and size, so a
    // refused or duplicated file shows too.
    for (const auto& record : engine.opened()) {
        out << "opened " << record.path << ' ' << record.opened << ' ' << record.refusal << " | "
            << record.detected << ' ' << record.rows << 'x' << record.columns << '\n';
        for (const auto& note : record.notes) {
            out << "note " << note << '\n';
        }
    }
    for (const auto& text : window.progressTexts) {
        out << "progress " << text << '\n';
    }
    out << "yields " << events.yields << '\n';
    seen.text = out.str();
    seen.handedOver = engine.readAhead().counts().handedOver;
    EXPECT_EQ(engine.readAhead().ready(), 0u);  // nothing is kept past the run
    return seen;
}

TEST(ReadAhead, ARunGivesTheSameResultWithAndWithoutIt) {
    TempDir dir;
    const auto files = mixedFiles(dir);
    // Both layouts of the result: every file on one sheet, or one sheet per file.
    for (const bool oneSheet : {true, false}) {
        SCOPED_TRACE(oneSheet ? "one sheet" : "a sheet per file");
        // The reference run with no workers: the picture file must appear in it, so refused files
        // are part of what the others must equal, and nothing is handed over.
        const RunSeen alone = runImport(files, oneSheet, 0, false);
        EXPECT_NE(alone.text.find("picture.csv"), std::string::npos);
        EXPECT_EQ(alone.handedOver, 0u);
        for (const int workers : {1, 3}) {
            for (const bool waitForReadAhead : {false, true}) {
                SCOPED_TRACE(std::to_string(workers) + " workers");
                // One and three workers, each with and without holding the run until two files are
                // ready, must give the reference text and never tick off the run thread.
                const RunSeen ahead = runImport(files, oneSheet, workers, waitForReadAhead);
                EXPECT_EQ(ahead.text, alone.text);
                EXPECT_EQ(ahead.ticksElsewhere, 0);
                if (waitForReadAhead) {
                    // Only the waited runs are sure to have had two files ready when they were
                    // asked for.
                    EXPECT_GE(ahead.handedOver, 2u);
                }
            }
        }
    }
}

TEST(ReadAhead, AFileChangedOrAskedForWithOtherSettingsIsReadAfresh) {
    // Settings the files are read ahead with; asText differs only in textAsText, so a request with
    // it must not be served from what was read with settings.
    const ReadSettings settings;
    const ReadSettings asText{.textAsText = true};
    // Each case changes f.csv, or the settings it is asked with, after it was read ahead, and says
    // whether the read-ahead copy may still be handed over.
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> change;
        ReadSettings askedWith;
        bool handedOver;
    };
    const Case cases[] = {
        {"unchanged", [](const TempDir&, const std::string&) {}, settings, true},
        {"rewritten longer",
         [](const TempDir& dir, const std::string&) { dir.write("f.csv", "new,00022\n"); },
         settings, false},
        {"same size, later time",
         [](const TempDir& dir, const std::string& path) {
             // Same 9 bytes as "old,0001\n", so only the write time, set 5 seconds later, tells
             // the new file apart.
             const auto time = std::filesystem::last_write_time(path);
             dir.write("f.csv", "new,0002\n");
             std::filesystem::last_write_time(path, time + std::chrono::seconds(5));
         },
         settings, false},
        {"replaced by another file",
         [](const TempDir& dir, const std::string& path) {
             // Another file renamed over the path: same name, other content.
             std::filesystem::rename(dir.write("g.csv", "new,1\n"), path);
         },
         settings, false},
        {"removed", [](const TempDir&, const std::string& path) { std::filesystem::remove(path); },
         settings, false},
        {"asked for as text", [](const TempDir&, const std::string&) {}, asText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("f.csv", "old,0001\n");
        // A second file read ahead beside it, to show that one stale file does not spoil the next.
        const std::string next = dir.write("next.csv", "next,2\n");
        ReadAhead readAhead(1);
        readAhead.expect({path, next}, settings);
        // Both must be read before the change, or the worker could read the changed file and there
        // would be no old copy to reject.
        ASSERT_TRUE(eventually([&] { return readAhead.ready() == 2; }));
        c.change(dir, path);
        // What a direct read of the changed file gives, with the same grid and text setting; for
        // the removed file this is the "failed" line.
        const std::string fresh = describe([&] {
            return sheethost::OpenSourceFile(path, c.askedWith.grid, {}, c.askedWith.textAsText);
        });
        EXPECT_EQ(describe([&] { return readAhead.open(path, c.askedWith, {}); }), fresh);
        // 1 only when the copy read ahead was used; any change means it was dropped and the file
        // read again.
        EXPECT_EQ(readAhead.counts().handedOver, c.handedOver ? 1u : 0u);
        // The one after it was not touched.
        EXPECT_EQ(describe([&] { return readAhead.open(next, settings, {}); }),
                  describe([&] { return sheethost::OpenSourceFile(next, settings.grid); }));
        // next.csv always comes from read-ahead, so the count rises by exactly one.
        EXPECT_EQ(readAhead.counts().handedOver, c.handedOver ? 2u : 1u);
    }
}

TEST(ReadAhead, FilesAskedForOutOfTurnAreReadAfreshAndTheRestFallsBackIntoStep) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir.write(std::to_string(i) + ".csv", rows("f" + std::to_string(i), i)));
    }
    ReadAhead readAhead(1);
    // One worker and default settings; the test waits until four of the six are ready before
    // asking for any.
    readAhead.expect(files, {});
    ASSERT_TRUE(eventually([&] { return readAhead.ready() == 4; }));
    // The list lost its second and third items, then the run asks for one off the list.
    const std::string other = dir.write("other.csv", rows("o", 3));
    // Asked out of list order: 0, then 3 skipping 1 and 2, a path never expected, then 4 and 5,
    // and 1 last; each must dump as a fresh read, handed over or read again.
    for (const std::string& path : {files[0], files[3], other, files[4], files[5], files[1]}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(describe([&] { return readAhead.open(path, {}, {}); }),
                  describe([&] { return sheethost::OpenSourceFile(path, {}); }));
    }
    // Nothing stays held once every expected file was asked for or passed over.
    EXPECT_EQ(readAhead.ready(), 0u);
}

TEST(ReadAhead, WhatWaitsIsBoundedInFilesAndBytes) {
    struct Case {
        const char* name;
        // Limits on what may wait at once, in bytes and in files.
        sheethost::ReadAheadWindow window;
        std::size_t held;
    };
    const Case cases[] = {
        {"two files", {.bytes = 1 << 20, .files = 2}, 2},
        // A file larger than the window is still read ahead, only alone.
        {"fewer bytes than one file", {.bytes = 10, .files = 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> files;
        for (int i = 0; i < 5; ++i) {
            // Five files of 101 bytes each: 100 x's and a newline.
            files.push_back(dir.write(std::to_string(i) + ".csv", std::string(100, 'x') + "\n"));
        }
        // Three workers, more than enough to fill the window, so the window and not the workers
        // decides how many wait.
        ReadAhead readAhead(3, c.window);
        readAhead.expect(files, {});
        ASSERT_TRUE(eventually([&] { return readAhead.ready() == c.held; }));
        for (const auto& path : files) {
            EXPECT_EQ(describe([&] { return readAhead.open(path, {}, {}); }),
                      describe([&] { return sheethost::OpenSourceFile(path, {}); }));
        }
        // mostHeld is the peak of files held over the whole run, so it equals the bound: 2 in the
        // first case, and 1 in the second, where 10 bytes fit no file but one is still read.
        EXPECT_EQ(readAhead.counts().mostHeld, c.held);
    }
}

TEST(ReadAhead, WhileAWorkerStillReadsTheFileTheCallerTicksOnItsOwnThread) {
    TempDir dir;
    std::string large;
    // 200,000 rows, so a worker is still reading when the caller asks for the file.
    for (int r = 0; r < 200000; ++r) {
        large += std::to_string(r) + ",text " + std::to_string(r) + ",2024-01-02\n";
    }
    const std::string path = dir.write("large.csv", large);
    const std::string small = dir.write("small.csv", "1,2\n");
    ReadAhead readAhead(1);
    readAhead.expect({path, small}, {});
    // Waits until read-ahead counts one file held before asking for it.
    ASSERT_TRUE(eventually([&] { return readAhead.counts().mostHeld == 1; }));
    const auto caller = std::this_thread::get_id();
    int ticks = 0;
    int elsewhere = 0;
    const std::string got = describe([&] {
        // The caller's tick, passed to open; while open waits for the worker, every tick must come
        // on the caller's thread, or elsewhere counts it.
        return readAhead.open(path, {}, [&] {
            ++ticks;
            elsewhere += std::this_thread::get_id() != caller ? 1 : 0;
        });
    });
    EXPECT_EQ(got, describe([&] { return sheethost::OpenSourceFile(path, {}); }));
    EXPECT_EQ(elsewhere, 0);
    // The worker's reading is used, not a second read.
    EXPECT_EQ(readAhead.counts().handedOver, 1u);
}

TEST(ReadAhead, EndingARunMidwayLeavesNoWorkerBehind) {
    TempDir dir;
    std::vector<std::string> files;
    // 40 files of 2000 rows, so reading is still under way when the run is ended.
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir.write(std::to_string(i) + ".csv", rows("f", 2000)));
    }
    // Thread count before any Engine exists; each pass of the loop must come back to it.
    const std::size_t before = threadsNow();
    for (const bool oneSheet : {true, false}) {
        SCOPED_TRACE(oneSheet ? "one sheet" : "a sheet per file");
        sheethost::Engine engine(sheethost::EngineOptions{.readAheadWorkers = 2});
        FakeDialogs dialogs;
        CountingEventLoop events;
        FakeWindow window;
        FileList list;
        for (const auto& path : files) {
            AddFileToList(list, path);
        }
        // The window is closed while the third file is read.
        events.onYield = [&](int n) {
            if (n == 1) {
                EXPECT_TRUE(eventually([&] { return engine.readAhead().ready() >= 2; }));
            }
            // ProgramEnding thrown at the fifth yield stands for the window closing and passes out
            // of ImportFiles.
            if (n == 5) {
                throw ProgramEnding{};
            }
        };
        ImportContext context = bench::QuietRun(engine, dialogs, events, window, list, oneSheet);
        EXPECT_THROW(ImportFiles(context), ProgramEnding);
        // Checked while engine is still alive: ending the run, not destroying the engine, must
        // have stopped every worker.
        EXPECT_EQ(threadsNow(), before);
        EXPECT_EQ(engine.readAhead().ready(), 0u);
    }
}

}  // namespace
}  // namespace melvantra
