#include "readers/textopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/pathtext.h"
#include "platform/ticker.h"
#include "platform/unicodetext.h"
#include "readers/textdecode.h"

namespace melvantra::sheethost {
namespace {

constexpr std::array<char, 4> kDelimiters = {'\t', ',', ';', '|'};
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr int kSampleLines = 50;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw Refusal(path, reason);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Counts fields of one line for the given delimiter, honouring quotes; returns the offset
// after the line end, or npos when the line does not end within the text.
std::size_t countFields(std::string_view text, std::size_t at, char delimiter, int& fields) {
    fields = 1;
    bool quoted = false;
    bool fieldStart = true;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;
                } else {
                    quoted = false;
                }
            }
            continue;
        }
        if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
        } else if (c == delimiter) {
            ++fields;
            fieldStart = true;
        } else if (c == '\n' || c == '\r') {
            return (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
        } else {
            fieldStart = false;
        }
    }
    return std::string_view::npos;
}

std::size_t utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) {
            units += (b >= 0xF0) ? 2 : 1;
        }
    }
    return units;
}

class Splitter {
public:
    Splitter(std::string_view text, const std::string& fileName, const GridSize& grid,
             const std::function<void()>& tick)
        : m_text(text), m_fileName(fileName), m_grid(grid), m_tick(tick) {
        m_delimiter = DetectDelimiter(text, fileName);
    }

    // The text is the splitter's to drop: pages already split are given back as it goes,
    // so a large file does not cost its size on top of its cells.
    Splitter(std::string& owned, const std::string& fileName, const GridSize& grid,
             const std::function<void()>& tick)
        : Splitter(std::string_view(owned), fileName, grid, tick) {
        m_owned = owned.data();
    }

    char delimiter() const { return m_delimiter; }

    std::vector<OpenedSheet> run() {
        startStore(m_text);
        const char* p = m_text.data();
        const char* const end = p + m_text.size();
        long column = 0;
        std::uint32_t rows = 0;
        Ticker ticker(m_tick);
        m_released = p;
        while (p < end) {
            p = field(p, end, column);
            if (p < end && *p == m_delimiter) {
                ++p;
                ++column;
                if (p == end) {
                    m_store->addEmpty();  // a delimiter at the very end opens one more field
                }
                continue;
            }
            // End of the row.
            if (p < end) {
                p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            }
            endRow(std::string_view(p, static_cast<std::size_t>(end - p)));
            ++m_line;
            column = 0;
            // Counted in rows, not lines: a quoted line break in every row would skip lines.
            if ((++rows & 0xFFF) == 0) {
                ticker();
                // Nothing before the start of this row is read again.
                if (m_owned != nullptr && p - m_released >= kReleaseStep) {
                    ReleasePages(m_owned + (m_released - m_text.data()),
                                 m_owned + (p - m_text.data()));
                    m_released = p;
                }
            }
        }
        finishStore();
        if (m_sheets.empty()) {
            startStore({});
            finishStore();
        }
        return std::move(m_sheets);
    }

private:
    // Reads one field starting at p, adds its cell, returns where it stopped (a delimiter,
    // a line end or the end).
    const char* field(const char* p, const char* end, long column) {
        if (column >= m_grid.columns) {
            refuse(m_fileName, "line " + std::to_string(m_line) + " has more than " +
                                   std::to_string(m_grid.columns) + " columns");
        }
        if (*p == '"') {
            return quotedField(p + 1, end, column);
        }
        const char* start = p;
        while (p < end && *p != m_delimiter && *p != '\n' && *p != '\r') {
            ++p;
        }
        addCell(std::string_view(start, static_cast<std::size_t>(p - start)), column, true);
        return p;
    }

    const char* quotedField(const char* p, const char* end, long column) {
        m_scratch.clear();
        while (p < end) {
            const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
            const char* quote = found ? static_cast<const char*>(found) : end;
            for (const char* q = p; q < quote; ++q) {
                if (*q == '\n' || (*q == '\r' && !(q + 1 < quote && q[1] == '\n'))) {
                    ++m_line;  // a line break inside the field
                }
            }
            m_scratch.append(p, static_cast<std::size_t>(quote - p));
            if (quote == end) {
                p = end;  // an unterminated quote runs to the end of the file
                break;
            }
            if (quote + 1 < end && quote[1] == '"') {
                m_scratch += '"';
                p = quote + 2;
                continue;
            }
            p = quote + 1;
            // Text after the closing quote belongs to the same field.
            const char* rest = p;
            while (p < end && *p != m_delimiter && *p != '\n' && *p != '\r') {
                ++p;
            }
            m_scratch.append(rest, static_cast<std::size_t>(p - rest));
            break;
        }
        addCell(m_scratch, column, false);
        return p;
    }

    void addCell(std::string_view value, long column, bool mayBeNumber) {
        // Cells of a row are added in order; fill the gap an empty field leaves.
        while (static_cast<long>(m_store->cellsInRow()) < column) {
            m_store->addEmpty();
        }
        if (value.empty()) {
            m_store->addEmpty();
            return;
        }
        double number = 0;
        if (mayBeNumber && ParseNumber(value, number)) {
            m_store->addNumber(number);
            return;
        }
        if (value.size() > kMaxCellCharacters && utf16Units(value) > kMaxCellCharacters) {
            refuse(m_fileName, "the field at line " + std::to_string(m_line) + ", column " +
                                   std::to_string(column + 1) +
                                   " is longer than 32,767 characters");
        }
        m_store->addText(value);
    }

    // `rest` is the text not yet split.
    void endRow(std::string_view rest) {
        m_store->endRow();
        if (m_store->rows() >= m_grid.rows) {
            finishStore();
            startStore(rest);
        }
    }

    void startStore(std::string_view rest) {
        m_store = std::make_shared<CellStore>();
        if (m_lines == 0) {
            // One newline count sizes the arrays once instead of growing them row by row.
            m_lines = 1;
            Ticker ticker(m_tick);
            const char* const end = m_text.data() + m_text.size();
            for (const char* slice = m_text.data(); slice < end; slice += (16 << 20)) {
                const char* const sliceEnd = std::min(end, slice + (16 << 20));
                for (const char* p = slice;
                     (p = static_cast<const char*>(std::memchr(p, '\n', sliceEnd - p))); ++p) {
                    ++m_lines;
                }
                ticker();
            }
            countFields(m_text, 0, m_delimiter, m_fields);
        }
        // Reserved room that is never filled costs address space, not memory; growing a
        // full array instead would hold it twice for a moment.
        const auto line = static_cast<std::size_t>(m_line);
        const std::size_t linesLeft = m_lines > line ? m_lines - line + 1 : 1;
        const std::size_t rows = std::min<std::size_t>(linesLeft, std::size_t(m_grid.rows));
        // Every cell takes at least one byte of the text (its delimiter or line end), so
        // the text's size bounds the cells however wide the first line is.
        const std::size_t cells =
            std::min(rows * static_cast<std::size_t>(m_fields), rest.size() + 1);
        m_store->reserve(cells, rows, rest.size());
    }

    void finishStore() {
        if (m_store == nullptr || (m_store->rows() == 0 && !m_sheets.empty())) {
            return;
        }
        m_store->finish();
        std::string name = SheetNameFromFile(m_fileName);
        if (!m_sheets.empty()) {
            const std::string suffix = " (" + std::to_string(m_sheets.size() + 1) + ")";
            name = Utf8Prefix(name, 31 - suffix.size()) + suffix;
        }
        m_sheets.push_back({std::move(name), std::move(m_store)});
        m_store = nullptr;
    }

    static constexpr std::ptrdiff_t kReleaseStep = 4 << 20;

    std::string_view m_text;
    char* m_owned = nullptr;
    const char* m_released = nullptr;
    const std::string& m_fileName;
    GridSize m_grid;
    const std::function<void()>& m_tick;
    char m_delimiter = '\t';
    long m_line = 1;
    std::size_t m_lines = 0;  // line breaks in the text, plus one
    int m_fields = 1;         // in the first line
    std::string m_scratch;
    std::shared_ptr<CellStore> m_store;
    std::vector<OpenedSheet> m_sheets;
};

}  // namespace

char DetectDelimiter(std::string_view text, std::string_view fileName) {
    const std::string_view sample = text.substr(0, kSampleBytes);
    const bool whole = sample.size() == text.size();
    for (const char delimiter : kDelimiters) {
        int expected = 0;
        bool consistent = true;
        std::size_t at = 0;
        for (int line = 0; line < kSampleLines && at < sample.size() && consistent; ++line) {
            int fields = 0;
            const std::size_t next = countFields(sample, at, delimiter, fields);
            if (next == std::string_view::npos && !whole) {
                break;  // a line cut by the sample's end says nothing
            }
            const bool blank = sample[at] == '\n' || sample[at] == '\r';
            if (!blank) {
                if (expected == 0) {
                    expected = fields;
                }
                consistent = fields == expected && fields > 1;
            }
            at = next;
        }
        if (consistent && expected > 1) {
            return delimiter;
        }
    }
    return HasCsvExtension(fileName) ? ',' : '\t';
}

bool ParseNumber(std::string_view s, double& value) {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        ++i;
    }
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
    }
    const std::size_t intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) {
        return false;  // no digits, or a leading zero that would be lost
    }
    std::size_t fracStart = i;
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        fracDigits = i - fracStart;
        if (fracDigits == 0) {
            return false;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        const std::size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        if (i == expStart) {
            return false;
        }
    }
    if (i != s.size()) {
        return false;
    }
    // Significant digits: from the first non-zero digit to the last non-zero one.
    int first = -1;
    int last = -1;
    int position = 0;
    const auto visit = [&](std::size_t from, std::size_t count) {
        for (std::size_t k = from; k < from + count; ++k, ++position) {
            if (s[k] != '0') {
                if (first < 0) {
                    first = position;
                }
                last = position;
            }
        }
    };
    visit(intStart, intDigits);
    visit(fracStart, fracDigits);
    if (first >= 0 && last - first + 1 > 15) {
        return false;
    }
    if (first < 0 && negative) {
        return false;  // "-0" would lose its sign
    }
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) {
        return false;
    }
    return !(value == 0 && first >= 0);  // an underflow to zero loses the value
}

bool HasCsvExtension(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    return EqualIgnoringCase(name.substr(name.size() - 4), ".csv");
}

std::string SheetNameFromFile(std::string_view fileName) {
    const std::string file = FileNameOf(fileName);
    std::string_view base = file;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        base = base.substr(0, dot);
    }
    // A name that is not UTF-8 is read as Windows-1252, as file contents are.
    std::string name = TextFromBytes(base);
    for (char& c : name) {
        // Brackets stay: the import removes them when it names its own sheets.
        if (std::strchr(":*?/\\", c) != nullptr || static_cast<unsigned char>(c) < 32) {
            c = '_';
        }
    }
    if (!name.empty() && name.front() == '\'') {
        name.front() = '_';
    }
    name = Utf8Prefix(name, 31);
    if (!name.empty() && name.back() == '\'') {
        name.back() = '_';
    }
    if (name.empty()) {
        name = "Sheet1";
    }
    if (EqualIgnoringCase(name, "history")) {
        name += '_';
    }
    return name;
}

std::vector<OpenedSheet> SplitText(std::string_view text, const std::string& fileName,
                                   const GridSize& grid, const std::function<void()>& tick) {
    return Splitter(text, fileName, grid, tick).run();
}

OpenedFile::OpenedFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        refuse(path, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        refuse(path, "it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(path, "it is not a regular file (a pipe, socket or device)");
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        refuse(path, std::strerror(errno));
    }
    // It may have been swapped for something else since the first look.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        refuse(path, "it is not a regular file");
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
}

OpenedFile::~OpenedFile() {
    ::close(m_fd);
}

std::vector<OpenedSheet> OpenTextFile(const std::string& path, const GridSize& grid,
                                      const std::function<void()>& tick) {
    const OpenedFile file(path);
    return ReadTextSource(file, path, grid, tick).sheets;
}

OpenedSource ReadTextSource(const OpenedFile& file, const std::string& path, const GridSize& grid,
                            const std::function<void()>& tick) {
    // Its text in the cells and the cells themselves take about twice its size for typical
    // data (its bytes are given back as they are split), more for very short fields: a
    // file that cannot fit is refused now, not by running out of memory half-way.
    // (Asking the system costs more than opening a small file, so small ones skip it.)
    const std::uint64_t needed = file.size() * 3;
    if (const std::uint64_t available = needed < (64 << 20) ? UINT64_MAX : MemoryAvailable();
        needed > available) {
        refuse(path, "it needs about " + std::to_string(needed >> 20) +
                         " MB of memory to open, and only " + std::to_string(available >> 20) +
                         " MB are free");
    }
    // Read in slices, so the window is not held up by a large file; the string grows a
    // slice at a time, since making it whole at once would clear it all in one go.
    constexpr std::size_t kSlice = 8 << 20;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.size()) + 1);
    std::size_t filled = 0;
    Ticker ticker(tick);
    while (true) {
        // Within what was reserved (one byte more than the file, so the end shows), unless
        // the file grew while being read.
        const std::size_t room = bytes.capacity() > filled ? bytes.capacity() : filled + kSlice;
        bytes.resize(std::min(room, filled + kSlice));
        ticker();
        const ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            refuse(path, std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    std::string encoding;
    std::string text = DecodeToUtf8(std::move(bytes), tick, &encoding);
    Splitter splitter(text, path, grid, tick);
    const char delimiter = splitter.delimiter();
    return {splitter.run(), "text, " + encoding + ", " +
                                (delimiter == '\t'  ? "tab"
                                 : delimiter == ',' ? "comma"
                                 : delimiter == ';' ? "semicolon"
                                                    : "pipe") +
                                "-separated"};
}

}  // namespace melvantra::sheethost
