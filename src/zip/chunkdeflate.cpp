/*
 * Deflates one stream as independent chunks on worker threads and hands them back in the order
 * they were pushed. push wraps each chunk, given as data or as a Make callback, in a Job; queue
 * puts the Job in m_order, which owns it and keeps push order, and in m_waiting, which the workers
 * take from. Each worker compresses with its own ChunkCompressor and marks the job done under the
 * mutex. The pushing thread calls the sink through handOldest, which always waits for the oldest
 * job even when later ones are done. m_limit caps how many jobs are in flight, and drain must
 * follow the last push to hand over what is left.
 */
#include "zip/chunkdeflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <exception>
#include <string_view>

namespace melvantra::sheethost {
namespace {

// Compresses a chunk as its own deflate stream at level 1, fed in pieces: a sync flush ends
// all but the last chunk on a byte boundary without a final block, so the next chunk's blocks
// can follow straight on.
class ChunkCompressor {
public:
    // m_level is the scratch buffer that level 1 needs; it is sized once per compressor and reused
    // for every chunk.
    ChunkCompressor() : m_level(ISAL_DEF_LVL1_DEFAULT) {}

    // isal_deflate_init resets the stream, so each chunk starts with no history from the previous
    // one; that is what lets the chunks be compressed apart. IGZIP_DEFLATE gives raw deflate with
    // no header, so the chunks can be joined end to end.
    void begin(ChunkDeflate::Chunk& out) {
        isal_deflate_init(&m_stream);
        m_stream.level = 1;
        m_stream.level_buf = m_level.data();
        m_stream.level_buf_size = static_cast<std::uint32_t>(m_level.size());
        m_stream.gzip_flag = IGZIP_DEFLATE;
        m_out = &out;
        out.size = 0;
        out.crc = 0;
        m_used = 0;
    }

    // `end` takes the chunk to its end; `last` also ends the stream.
    void add(std::string_view data, bool end, bool last) {
        // The CRC covers the uncompressed input and runs over all pieces of the chunk; starting
        // from 0 in begin gives the CRC-32 of this chunk alone.
        m_out->crc = crc32_gzip_refl(
            m_out->crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        m_out->size += data.size();
        // The compressor counts in 32 bits.
        while (data.size() > kSlice) {
            // With 2.5 GiB of input this makes two 1 GiB feeds with no flush, then a 0.5 GiB feed;
            // only that last feed carries end and last.
            feed(data.substr(0, kSlice), false, false);
            data.remove_prefix(kSlice);
        }
        feed(data, end, last);
    }

    // The chunk keeps only the bytes it needs; the scratch buffer stays for the next.
    void finish() {
        m_out->deflated.assign(m_scratch.begin(),
                               m_scratch.begin() + static_cast<std::ptrdiff_t>(m_used));
    }

private:
    static constexpr std::size_t kSlice = std::size_t(1) << 30;

    void feed(std::string_view data, bool end, bool last) {
        // A chunk that ends but is not last gets a sync flush, which leaves the output
        // byte-aligned. Only the stream's last chunk sets end_of_stream, which writes the final
        // block.
        m_stream.flush = end && !last ? SYNC_FLUSH : NO_FLUSH;
        m_stream.end_of_stream = end && last ? 1 : 0;
        m_stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
        m_stream.avail_in = static_cast<std::uint32_t>(data.size());
        // Room for data that does not compress (stored blocks) in one pass, mostly.
        const std::size_t room = m_used + data.size() + data.size() / 16 + 1024;
        if (m_scratch.size() < room) {
            m_scratch.resize(room);
        }
        // This is the state that counts as complete: ZSTATE_END after the final block, and
        // ZSTATE_NEW_HDR after a flushed chunk.
        const int finished = last ? ZSTATE_END : ZSTATE_NEW_HDR;
        while (true) {
            m_stream.next_out = m_scratch.data() + m_used;
            m_stream.avail_out = static_cast<std::uint32_t>(
                std::min(m_scratch.size() - m_used, std::size_t(kMax32)));
            if (isal_deflate(&m_stream) != COMP_OK) {
                m_out->failed = true;
                return;
            }
            // m_used is recomputed from the output pointer, so the next call appends right after
            // what has been written.
            m_used = static_cast<std::size_t>(m_stream.next_out - m_scratch.data());
            // Without end, using up the input is enough. With end, the loop also waits for the
            // flush or the final block, because output can still be pending once avail_in reaches
            // 0.
            if (m_stream.avail_in == 0 && (!end || m_stream.internal_state.state == finished)) {
                return;
            }
            if (m_stream.avail_out == 0) {
                m_scratch.resize(m_scratch.size() * 2);
            }
        }
    }

    static constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
    isal_zstream m_stream{};
    std::vector<std::uint8_t> m_level;
    std::vector<std::uint8_t> m_scratch;
    std::size_t m_used = 0;
    ChunkDeflate::Chunk* m_out = nullptr;
};

}  // namespace

// One job more than there are threads may be in flight: 0 workers gives 1 thread and a limit of 2;
// 3 workers gives 3 threads and a limit of 4.
ChunkDeflate::ChunkDeflate(unsigned workers) : m_limit(std::max(workers, 1u) + 1) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

ChunkDeflate::~ChunkDeflate() {
    {
        std::lock_guard lock(m_mutex);
        // Workers return only when m_stop is set and m_waiting is empty, so jobs already queued
        // are still compressed before the join.
        m_stop = true;
    }
    m_queued.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void ChunkDeflate::work() {
    ChunkCompressor compressor;
    while (true) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty()) {
                return;
            }
            job = m_waiting.front();
            m_waiting.pop_front();
        }
        compressor.begin(job->result);
        // Spilled text is compressed without ending the chunk. The rest is fed with end set but
        // not last, so a made chunk never ends the stream.
        if (job->make) {
            try {
                job->make(job->data, [&] {
                    compressor.add(job->data, false, false);
                    job->data.clear();
                });
                compressor.add(job->data, true, false);
            } catch (const std::exception&) {  // no memory to make it: the entry fails
                job->result.failed = true;
            }
            // Clearing make releases what it captured, and a reused spare job is then not mistaken
            // for a Make job.
            job->make = nullptr;
        } else {
            compressor.add(job->data, true, job->last);
        }
        compressor.finish();
        {
            std::lock_guard lock(m_mutex);
            // done is set under the mutex so that the waiting predicate in handOldest sees it.
            job->done = true;
        }
        m_finished.notify_all();
    }
}

// m_order must not be empty. The sink runs on the caller's thread with the lock released;
// afterwards the job is cleared rather than freed, so its buffers serve the next chunk.
void ChunkDeflate::handOldest(const Sink& sink) {
    std::unique_ptr<Job> job;
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [&] { return m_order.front()->done; });
        job = std::move(m_order.front());
        m_order.pop_front();
    }
    sink(job->result);
    job->data.clear();
    job->result.deflated.clear();
    job->result.failed = false;
    job->done = false;
    m_spare.push_back(std::move(job));
}

// A job to fill: a spare one, or a new one while fewer than the limit are about.
std::unique_ptr<ChunkDeflate::Job> ChunkDeflate::spareJob(const Sink& sink) {
    // Only the pushing thread touches m_spare, which is why it needs no lock. With the limit
    // reached and no spares, for example 4 of 4 in flight, the oldest job is handed on and becomes
    // the spare.
    while (m_spare.empty()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_order.size() < m_limit) {
                return std::make_unique<Job>();
            }
        }
        handOldest(sink);
    }
    std::unique_ptr<Job> job = std::move(m_spare.back());
    m_spare.pop_back();
    return job;
}

void ChunkDeflate::push(std::string& data, bool last, const Sink& sink) {
    std::unique_ptr<Job> job = spareJob(sink);
    // The swap gives the caller the job's cleared buffer, keeping the room of an earlier chunk.
    job->data.swap(data);
    job->last = last;
    queue(std::move(job));
}

void ChunkDeflate::push(Make make, const Sink& sink) {
    std::unique_ptr<Job> job = spareJob(sink);
    job->make = std::move(make);
    job->last = false;
    queue(std::move(job));
}

void ChunkDeflate::queue(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(m_mutex);
        // m_waiting holds a raw pointer; the job stays alive in m_order until handOldest pops it,
        // which happens only after it is done.
        m_waiting.push_back(job.get());
        m_order.push_back(std::move(job));
    }
    m_queued.notify_one();
}

void ChunkDeflate::drain(const Sink& sink) {
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_order.empty()) {
                return;
            }
        }
        handOldest(sink);
    }
}

}  // namespace melvantra::sheethost
