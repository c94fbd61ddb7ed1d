#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "readers/source.h"

// Source files opened on spare cores while the caller works on the ones before them. The
// caller still opens every file in its own order and gets exactly what opening it then would
// give: an outcome read ahead (sheets, or the failure) is handed over only when the file and
// the settings are as they were when it was read; anything else is read afresh.
namespace melvantra::sheethost {

// What a file is read with; a change makes what was read ahead of no use.
struct ReadSettings {
    GridSize grid;
    bool textAsText = false;
    bool operator==(const ReadSettings& other) const {
        return grid.rows == other.grid.rows && grid.columns == other.grid.columns &&
               textAsText == other.textAsText;
    }
};

// How much may wait, read and not yet asked for: whichever bound comes first. A file larger
// than the bytes is still read ahead, only never next to another.
struct ReadAheadWindow {
    std::uint64_t bytes = std::uint64_t(64) << 20;
    std::size_t files = 4;
};

// The file as it stood just before it was read: any change to it shows in one of these.
struct FileStamp {
    int error = 0;  // errno when it could not be looked at
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    static FileStamp Of(const std::string& path);
    bool operator==(const FileStamp& other) const;
};

class ReadAhead {
public:
    // `workers` threads read ahead; none leaves every file to open().
    explicit ReadAhead(int workers, ReadAheadWindow window = {});
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // One spare core each: none on a single core.
    static int SpareCores();

    // The files that will be asked for next, in order; replaces any earlier list, and an
    // empty one drops everything. Dropping waits for the workers, no longer than it takes
    // them to notice (a reader looks between its slices of work).
    void expect(std::vector<std::string> paths, const ReadSettings& settings);

    // What OpenSourceFile(path, …) gives now: a Refusal or other failure is thrown as it
    // would be. Called on the caller's thread only; `tick` runs there and nowhere else.
    // While a worker still reads the file, the caller reads the next one itself, or waits
    // in short slices with a tick between them.
    OpenedSource open(const std::string& path, const ReadSettings& settings,
                      const std::function<void()>& tick);

    struct Counts {
        std::size_t handedOver = 0;  // outcomes read ahead and handed over
        std::size_t readHere = 0;    // files opened on the caller's thread when asked for
        std::size_t mostHeld = 0;    // the most files read or being read ahead at once
    };
    Counts counts() const;
    // Files read ahead and waiting to be asked for.
    std::size_t ready() const;

private:
    struct Entry;
    using Lock = std::unique_lock<std::mutex>;

    void work();
    std::shared_ptr<Entry> claim(const std::string& path,
                                 std::vector<std::shared_ptr<Entry>>& gone);
    std::shared_ptr<Entry> nextToRead(Lock& lock);
    bool fits(const Entry& entry) const;
    void finished(Entry& entry);
    void stop();

    const int m_workerCount;
    const ReadAheadWindow m_window;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
    std::vector<std::string> m_paths;
    std::size_t m_next = 0;                     // the first path not yet taken up
    std::deque<std::shared_ptr<Entry>> m_held;  // taken up, in order, until asked for
    ReadSettings m_settings;
    Counts m_counts;
};

}  // namespace melvantra::sheethost
