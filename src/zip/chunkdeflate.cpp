#include "zip/chunkdeflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace melvantra::sheethost {
namespace {

// A chunk as its own deflate stream at level 1: a sync flush ends all but the last chunk on a
// byte boundary without a final block, so the next chunk's blocks can follow straight on.
void deflateChunk(const std::string& data, bool last, isal_zstream& stream,
                  std::vector<std::uint8_t>& level, std::vector<std::uint8_t>& scratch,
                  ChunkDeflate::Chunk& out) {
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = level.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<std::uint32_t>(data.size());

    out.size = data.size();
    out.crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Room for data that does not compress (stored blocks) in one pass, mostly; the scratch
    // buffer stays with the worker, and the chunk keeps only what it needs.
    scratch.resize(std::max(scratch.size(), data.size() + data.size() / 16 + 1024));
    std::size_t used = 0;
    while (true) {
        stream.next_out = scratch.data() + used;
        stream.avail_out = static_cast<std::uint32_t>(scratch.size() - used);
        if (isal_deflate(&stream) != COMP_OK) {
            out.failed = true;
            return;
        }
        used = scratch.size() - stream.avail_out;
        const int finished = last ? ZSTATE_END : ZSTATE_NEW_HDR;
        if (stream.avail_in == 0 && stream.internal_state.state == finished) {
            break;
        }
        if (stream.avail_out == 0) {
            scratch.resize(scratch.size() * 2);
        }
    }
    out.deflated.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace

ChunkDeflate::ChunkDeflate(unsigned workers) : m_limit(std::max(workers, 1u) + 1) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

ChunkDeflate::~ChunkDeflate() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void ChunkDeflate::work() {
    isal_zstream stream{};
    std::vector<std::uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
    std::vector<std::uint8_t> scratch;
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
        deflateChunk(job->data, job->last, stream, level, scratch, job->result);
        {
            std::lock_guard lock(m_mutex);
            job->done = true;
        }
        m_finished.notify_all();
    }
}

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
    job->data.swap(data);
    job->last = last;
    queue(std::move(job));
}

void ChunkDeflate::queue(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(m_mutex);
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
