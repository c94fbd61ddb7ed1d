#include "sheethost/readahead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace melvantra::sheethost {
namespace {

// How long the caller waits for a worker between two ticks: short enough for a window to
// feel no pause.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);
// How far down the list a file asked for out of turn is looked for, so that a list that
// lost an item during the run falls back into step; further is not worth the search.
constexpr std::size_t kLookAhead = 64;
// A file this small is read again rather than waited for: reading it costs less than a
// worker that lost its core may keep the caller waiting.
constexpr std::uint64_t kReadRatherThanWait = 64 << 10;

// Raised in a worker's reader once what it reads is no longer wanted; never leaves here.
struct Abandoned {};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::uint64_t sourceBytes(const OpenedSource& source) {
    std::uint64_t bytes = 0;
    for (const OpenedSheet& sheet : source.sheets) {
        bytes += sheet.cells == nullptr ? 0 : sheet.cells->bytes();
    }
    return bytes;
}

}  // namespace

FileStamp FileStamp::Of(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return error == other.error && device == other.device && inode == other.inode &&
           size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

struct ReadAhead::Entry {
    enum class State { Stamping, Waiting, Reading, Ready };
    std::string path;
    ReadSettings settings;
    State state = State::Stamping;
    FileStamp stamp;
    std::uint64_t bytes = 0;  // what it holds, or will: counted against the window
    OpenedSource source;
    std::exception_ptr failure;
    // Set under the lock; a worker's reader looks at it without one.
    std::atomic<bool> dropped{false};

    bool taken() const { return state == State::Reading || state == State::Ready; }
    // Whatever came of opening the file, kept to be handed over as it came.
    void read(const std::function<void()>& tick) {
        try {
            source = OpenSourceFile(path, settings.grid, tick, settings.textAsText);
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

ReadAhead::ReadAhead(int workers, ReadAheadWindow window)
    : m_workerCount(std::max(0, workers)), m_window(window) {}

ReadAhead::~ReadAhead() {
    stop();
}

int ReadAhead::SpareCores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(cores) - 1 : 0;
}

void ReadAhead::expect(std::vector<std::string> paths, const ReadSettings& settings) {
    stop();
    if (m_workerCount == 0 || paths.empty()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_paths = std::move(paths);
        m_next = 0;
        m_settings = settings;
    }
    try {
        for (int i = 0; i < m_workerCount; ++i) {
            m_workers.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers, or none: the caller reads what nobody reads ahead.
    }
}

void ReadAhead::stop() {
    std::deque<std::shared_ptr<Entry>> gone;  // let go of after the lock
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto& entry : m_held) {
            entry->dropped = true;
        }
        gone.swap(m_held);
        m_paths.clear();
        m_next = 0;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    const std::lock_guard lock(m_mutex);
    m_stopping = false;
}

bool ReadAhead::fits(const Entry& entry) const {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& held : m_held) {
        if (held->taken()) {
            ++files;
            bytes += held->bytes;
        }
    }
    return files == 0 || (files < m_window.files && bytes + entry.bytes <= m_window.bytes);
}

std::shared_ptr<ReadAhead::Entry> ReadAhead::nextToRead(Lock& lock) {
    while (!m_stopping) {
        // Files are taken up in the order of the list, and the next one waits for room.
        const auto next = std::find_if(m_held.begin(), m_held.end(),
                                       [](const auto& entry) { return !entry->taken(); });
        if (next != m_held.end()) {
            const std::shared_ptr<Entry> entry = *next;
            if (entry->state == Entry::State::Stamping || !fits(*entry)) {
                return nullptr;
            }
            entry->state = Entry::State::Reading;
            const auto held = static_cast<std::size_t>(std::count_if(
                m_held.begin(), m_held.end(), [](const auto& e) { return e->taken(); }));
            m_counts.mostHeld = std::max(m_counts.mostHeld, held);
            return entry;
        }
        if (m_next >= m_paths.size()) {
            return nullptr;
        }
        auto entry = std::make_shared<Entry>();
        entry->path = std::move(m_paths[m_next++]);
        entry->settings = m_settings;
        m_held.push_back(entry);
        // Its size decides whether it fits; the look is what a later change is told by.
        lock.unlock();
        const FileStamp stamp = FileStamp::Of(entry->path);
        lock.lock();
        entry->stamp = stamp;
        entry->bytes = static_cast<std::uint64_t>(std::max<off_t>(0, stamp.size));
        entry->state = Entry::State::Waiting;
        m_changed.notify_all();
    }
    return nullptr;
}

void ReadAhead::finished(Entry& entry) {
    if (entry.dropped) {
        return;
    }
    entry.state = Entry::State::Ready;
    entry.bytes = std::max(entry.bytes, sourceBytes(entry.source));
    m_changed.notify_all();
}

void ReadAhead::work() {
    while (true) {
        std::shared_ptr<Entry> entry;
        {
            Lock lock(m_mutex);
            // nextToRead may let go of the lock: what it saw before then is looked at again.
            while (!m_stopping && (entry = nextToRead(lock)) == nullptr && !m_stopping) {
                m_changed.wait(lock);
            }
            if (m_stopping) {
                return;
            }
        }
        // The worker's own tick: it only lets go of a file nobody wants any more.
        entry->read([&entry] {
            if (entry->dropped.load(std::memory_order_relaxed)) {
                throw Abandoned{};
            }
        });
        const std::lock_guard lock(m_mutex);
        finished(*entry);
    }
}

std::shared_ptr<ReadAhead::Entry> ReadAhead::claim(const std::string& path,
                                                   std::vector<std::shared_ptr<Entry>>& gone) {
    const auto dropFront = [&] {
        m_held.front()->dropped = true;
        gone.push_back(std::move(m_held.front()));
        m_held.pop_front();
        m_changed.notify_all();
    };
    const auto found = std::find_if(m_held.begin(), m_held.end(),
                                    [&](const auto& entry) { return entry->path == path; });
    if (found != m_held.end()) {
        // Those before it were passed over: they will not be asked for in this order.
        for (auto before = found - m_held.begin(); before > 0; --before) {
            dropFront();
        }
        if (m_held.front()->taken()) {
            return m_held.front();
        }
        dropFront();  // not begun: the caller reads it itself
        return nullptr;
    }
    const std::size_t end = std::min(m_paths.size(), m_next + kLookAhead);
    for (std::size_t i = m_next; i < end; ++i) {
        if (m_paths[i] == path) {
            while (!m_held.empty()) {
                dropFront();
            }
            m_next = i + 1;
            return nullptr;
        }
    }
    return nullptr;  // a file off the list: what was read ahead may still be asked for
}

OpenedSource ReadAhead::open(const std::string& path, const ReadSettings& settings,
                             const std::function<void()>& tick) {
    std::vector<std::shared_ptr<Entry>> gone;  // let go of after the lock
    std::shared_ptr<Entry> entry;
    {
        Lock lock(m_mutex);
        entry = claim(path, gone);
        while (entry != nullptr && entry->state != Entry::State::Ready) {
            // Rather than wait, the caller reads a file further on, ticking as it goes; a
            // failure of the tick itself is the caller's, as it would be while it waits.
            if (const auto next = nextToRead(lock)) {
                lock.unlock();
                std::exception_ptr fromTick;
                next->read([&] {
                    if (tick) {
                        try {
                            tick();
                        } catch (...) {
                            fromTick = std::current_exception();
                            throw;
                        }
                    }
                });
                lock.lock();
                if (fromTick) {
                    next->dropped = true;
                    std::erase(m_held, next);
                    m_changed.notify_all();
                    std::rethrow_exception(fromTick);
                }
                finished(*next);
                continue;
            }
            if (entry->state == Entry::State::Ready) {
                break;  // while nextToRead let go of the lock
            }
            if (entry->bytes < kReadRatherThanWait) {
                // Nothing further on to read: a small file is read again rather than
                // waited for.
                entry->dropped = true;
                std::erase(m_held, entry);
                m_changed.notify_all();
                gone.push_back(std::move(entry));
                break;
            }
            if (!tick) {
                m_changed.wait(lock);
            } else if (m_changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout) {
                lock.unlock();
                tick();
                lock.lock();
            }
        }
        if (entry != nullptr) {
            std::erase(m_held, entry);
            m_changed.notify_all();
        }
    }
    if (entry != nullptr && entry->settings == settings && entry->stamp == FileStamp::Of(path)) {
        {
            const std::lock_guard lock(m_mutex);
            ++m_counts.handedOver;
        }
        if (entry->failure) {
            std::rethrow_exception(entry->failure);
        }
        return std::move(entry->source);
    }
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts.readHere;
    }
    return OpenSourceFile(path, settings.grid, tick, settings.textAsText);
}

ReadAhead::Counts ReadAhead::counts() const {
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

std::size_t ReadAhead::ready() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_held.begin(), m_held.end(), [](const auto& e) {
        return e->state == Entry::State::Ready;
    }));
}

}  // namespace melvantra::sheethost
