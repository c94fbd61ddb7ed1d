#include "readers/sheetjobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/ticker.h"

namespace melvantra::sheethost {
namespace {

using Job = std::function<void(std::size_t, const std::function<void()>&)>;

// Raised through a job by its tick once its work can no longer matter.
struct Abandoned {};

// Short enough that the caller's ticks come as often as while it reads.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

class Jobs {
public:
    Jobs(std::size_t count, const std::vector<bool>& shared, const Job& job)
        : m_job(job), m_failures(count), m_firstFailed(count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (shared[i]) {
                m_queue.push_back(i);
            }
        }
    }

    std::size_t sharedCount() const { return m_queue.size(); }

    // True when job `i` need not run: an earlier one failed, or everything stops.
    bool moot(std::size_t i) const {
        return m_stopped.load(std::memory_order_relaxed) ||
               m_firstFailed.load(std::memory_order_relaxed) < i;
    }
    void stop() { m_stopped = true; }

    std::optional<std::size_t> take() {
        const std::size_t at = m_next.fetch_add(1);
        return at < m_queue.size() ? std::optional(m_queue[at]) : std::nullopt;
    }

    // Runs job `i` unless it is moot, keeping what it raises.
    void run(std::size_t i, const std::function<void()>& tick) {
        if (moot(i)) {
            return;
        }
        try {
            m_job(i, tick);
        } catch (...) {
            m_failures[i] = std::current_exception();
            std::size_t first = m_firstFailed.load();
            while (i < first && !m_firstFailed.compare_exchange_weak(first, i)) {
            }
        }
    }
    const std::exception_ptr& failure(std::size_t i) const { return m_failures[i]; }

    // A worker thread: shared jobs until none is left, ticking only to learn it may stop.
    void work() {
        std::size_t current = 0;
        const std::function<void()> check = [&] {
            if (moot(current)) {
                throw Abandoned{};
            }
        };
        for (auto i = take(); i; i = take()) {
            current = *i;
            run(*i, check);
        }
        const std::lock_guard lock(m_mutex);
        --m_working;
        m_done.notify_all();
    }
    void started() {
        const std::lock_guard lock(m_mutex);
        ++m_working;
    }
    void notStarted() {
        const std::lock_guard lock(m_mutex);
        --m_working;
    }

    // Waits for the workers in slices, ticking between them.
    void wait(Ticker& ticker) {
        std::unique_lock lock(m_mutex);
        while (!m_done.wait_for(lock, kWaitSlice, [&] { return m_working == 0; })) {
            lock.unlock();
            ticker();
            lock.lock();
        }
    }

private:
    const Job& m_job;
    std::vector<std::size_t> m_queue;  // the shared jobs, in order
    std::atomic<std::size_t> m_next{0};
    std::vector<std::exception_ptr> m_failures;
    std::atomic<std::size_t> m_firstFailed;  // the count when none has failed
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::size_t m_working = 0;  // workers not yet finished
};

// Whichever way the caller leaves, every worker is stopped and waited for.
struct JoinAll {
    Jobs& jobs;
    std::vector<std::thread>& threads;
    ~JoinAll() {
        jobs.stop();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

}  // namespace

void RunSheetJobs(std::size_t count, const std::vector<bool>& shared, unsigned threads,
                  const Job& job, const std::function<void()>& tick) {
    Jobs jobs(count, shared, job);
    if (threads < 2 || jobs.sharedCount() < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            job(i, tick);
        }
        return;
    }
    // No more sheets in flight than threads: the workers and the caller each read one.
    std::vector<std::thread> workers;
    const JoinAll join{jobs, workers};
    const std::size_t wanted = std::min<std::size_t>(threads, jobs.sharedCount()) - 1;
    for (std::size_t k = 0; k < wanted; ++k) {
        jobs.started();
        try {
            workers.emplace_back([&jobs] { jobs.work(); });
        } catch (const std::system_error&) {
            jobs.notStarted();  // fewer workers: the caller takes what they would have
            break;
        }
    }

    std::size_t current = 0;
    bool tickFailed = false;
    const std::function<void()> callerTick = [&] {
        if (tick) {
            try {
                tick();
            } catch (...) {
                tickFailed = true;
                jobs.stop();
                throw;
            }
        }
        if (jobs.moot(current)) {
            throw Abandoned{};
        }
    };
    const auto runHere = [&](std::size_t i) {
        current = i;
        jobs.run(i, callerTick);
        if (tickFailed) {
            std::rethrow_exception(jobs.failure(i));
        }
    };
    // The small sheets first, while the workers start on the large ones; then a share of
    // those.
    for (std::size_t i = 0; i < count; ++i) {
        if (!shared[i]) {
            runHere(i);
        }
    }
    for (auto i = jobs.take(); i; i = jobs.take()) {
        runHere(*i);
    }
    Ticker ticker(tick);
    jobs.wait(ticker);

    for (std::size_t i = 0; i < count; ++i) {
        if (jobs.failure(i)) {
            std::rethrow_exception(jobs.failure(i));
        }
    }
}

}  // namespace melvantra::sheethost
