/*
 * Maps a file read-only and private for the object's lifetime and hands out its bytes as a view,
 * so readers see the file without copying it. An empty file maps nothing and gives an empty view.
 */
#include "platform/mappedfile.h"

#include <sys/mman.h>

#include <cerrno>
#include <system_error>

namespace melvantra {

MappedFile::MappedFile(int fd, std::size_t size) : m_size(size) {
    // mmap refuses a zero length, so an empty file keeps m_data null.
    if (size == 0) {
        return;
    }
    m_data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m_data == MAP_FAILED) {
        m_data = nullptr;
        throw std::system_error(errno, std::generic_category(), "mmap");
    }
    ::madvise(m_data, size, MADV_SEQUENTIAL);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    // Only the pointer is cleared: a null m_data is what stops the moved-from destructor from
    // unmapping.
    other.m_data = nullptr;
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) {
        ::munmap(m_data, m_size);
    }
}

std::string_view MappedFile::bytes() const {
    return m_data == nullptr ? std::string_view()
                             : std::string_view(static_cast<const char*>(m_data), m_size);
}

}  // namespace melvantra
