#pragma once

#include <cstddef>
#include <string_view>

// A whole open file mapped for reading, read front to back; nothing is copied. Unmapped with
// the object. Raises std::system_error (with errno) when the file cannot be mapped.
namespace melvantra {

class MappedFile {
public:
    MappedFile(int fd, std::size_t size);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile& operator=(MappedFile&&) = delete;

    std::string_view bytes() const;

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace melvantra
