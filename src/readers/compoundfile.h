#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The streams of an OLE2 compound file (the container of .xls workbooks and of
// password-protected Office documents), read from its bytes in memory.
namespace melvantra::sheethost {

class CompoundFile {
public:
    // Raises a Failure naming `file` when the header, allocation tables or directory are
    // damaged.
    CompoundFile(std::string_view bytes, const std::string& file);

    // True when the file holds a stream of this name (in any letter case).
    bool has(std::string_view name) const;
    // The whole stream, or a Failure naming the file when its chain of sectors is damaged.
    std::string read(std::string_view name) const;

private:
    struct Entry {
        std::string name;  // as UTF-8; the names that matter here are ASCII
        std::uint8_t type = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };
    [[noreturn]] void damaged(const std::string& why) const;
    std::uint32_t u32(std::uint64_t at) const;
    // Follows a chain of the allocation table `fat` over units of `unit` bytes held in
    // `space`, up to `size` bytes.
    std::string chain(const std::vector<std::uint32_t>& fat, std::uint32_t start,
                      std::uint64_t size, std::string_view space, std::size_t unit) const;
    std::string_view sector(std::uint32_t index) const;
    const Entry* find(std::string_view name) const;

    std::string_view m_bytes;
    const std::string& m_file;
    std::size_t m_sectorSize = 512;
    std::uint32_t m_miniCutoff = 4096;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::string m_miniStream;
    std::vector<Entry> m_entries;
};

}  // namespace melvantra::sheethost
