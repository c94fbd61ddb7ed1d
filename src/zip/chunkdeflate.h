#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace melvantra::sheethost {

// Deflates one stream in independent chunks on a few worker threads. Every chunk but the last
// ends on a byte boundary with a non-final block, so the chunks joined in order are one
// ordinary deflate stream; each comes with the CRC-32 of its data for the caller to combine.
// A chunk is given either as its data or as work that makes it on the worker, so the making
// is spread over the cores as well.
class ChunkDeflate {
public:
    struct Chunk {
        std::vector<std::uint8_t> deflated;
        std::uint32_t crc = 0;  // of the chunk's data alone
        std::uint64_t size = 0;
        bool failed = false;
    };
    // Takes each finished chunk, in the order they were pushed.
    using Sink = std::function<void(const Chunk&)>;
    // Makes a chunk's data on a worker: appends it to `text`, calling `spill()` whenever
    // `text` has grown past about a megabyte, which compresses it so far and empties it.
    using Make = std::function<void(std::string& text, const std::function<void()>& spill)>;

    explicit ChunkDeflate(unsigned workers);
    ~ChunkDeflate();
    ChunkDeflate(const ChunkDeflate&) = delete;
    ChunkDeflate& operator=(const ChunkDeflate&) = delete;

    // Queues a chunk of the stream; `last` ends it. While too many chunks are on their way,
    // waits for the oldest and hands it to `sink`, so memory stays a few chunks. `data` comes
    // back empty, with the room of an earlier chunk: buffers go round instead of being made
    // anew, whose first touch costs more than writing them.
    void push(std::string& data, bool last, const Sink& sink);
    // Queues a chunk to be made on a worker; never the last one.
    void push(Make make, const Sink& sink);
    // Hands every queued chunk to `sink`, in order, once it is done.
    void drain(const Sink& sink);

private:
    struct Job {
        std::string data;
        Make make;
        bool last = false;
        bool done = false;
        Chunk result;
    };
    void work();
    std::unique_ptr<Job> spareJob(const Sink& sink);
    void queue(std::unique_ptr<Job> job);
    void handOldest(const Sink& sink);

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_finished;
    std::deque<std::unique_ptr<Job>> m_order;   // pushed and not yet handed on, oldest first
    std::deque<Job*> m_waiting;                 // not yet taken by a worker
    std::vector<std::unique_ptr<Job>> m_spare;  // handed on, their buffers kept for the next
    std::size_t m_limit;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

}  // namespace melvantra::sheethost
