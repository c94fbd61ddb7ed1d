/*
 * Reads a legacy .xls workbook with FreeXL inside a forked child process and passes the sheets
 * back to the parent through a pipe as a flat stream of fields. In the child, readDirect opens the
 * file through Handle and walks each sheet cell by cell into a SheetBuilder. writeSheets then
 * serialises the result with Writer, and a Failure becomes an 'E' record that carries its reason.
 * The parent collects every byte while ticking and waits for the child. Only after a zero exit
 * status does readSheets rebuild the CellStores with Reader, and a short or malformed stream is
 * refused like a crash.
 */
#include "sheethost/readers/xlsread.h"

#include <freexl.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/failure.h"
#include "sheethost/numberformat.h"
#include "sheethost/readers/sheetbuilder.h"
#include "sheethost/ticker.h"

namespace melvantra::sheethost {
namespace {

// Every refusal text starts with the quoted path. The child strips that prefix before sending its
// reason, so the parent adds it only once.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Failure("Cannot open \"" + path + "\": " + why, error::kHostRefused);
}

class Handle {
public:
    // A missing BIFF workbook gets its own reason, and any other non-OK code is reported with its
    // number. Because refuse throws out of the constructor, the destructor never runs, so
    // freexl_close only ever sees a handle that opened.
    explicit Handle(const std::string& path) {
        const int result = freexl_open(path.c_str(), &m_handle);
        if (result != FREEXL_OK) {
            if (result == FREEXL_BIFF_WORKBOOK_NOT_FOUND) {
                refuse(path, "it is an OLE2 compound file that holds no workbook");
            }
            refuse(path,
                   "it is a damaged .xls workbook (FreeXL error " + std::to_string(result) + ")");
        }
    }
    ~Handle() { freexl_close(m_handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const void* get() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

}  // namespace

namespace {

std::vector<OpenedSheet> readDirect(const std::string& path, const GridSize& grid) {
    const Handle xls(path);
    unsigned int value = 0;
    // An encrypted file is refused only when the password query itself succeeds; a failed query
    // lets reading go on.
    if (freexl_get_info(xls.get(), FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
        value != FREEXL_BIFF_PLAIN) {
        refuse(path, "it is encrypted");
    }
    unsigned int count = 0;
    if (freexl_get_info(xls.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        refuse(path, "it holds no sheets");
    }
    std::vector<OpenedSheet> sheets;
    // The bound keeps s inside unsigned short, which the cast to a worksheet index needs.
    for (unsigned int s = 0; s < count && s < 0xFFFF; ++s) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.get(), static_cast<unsigned short>(s), &name) !=
                FREEXL_OK ||
            freexl_select_active_worksheet(xls.get(), static_cast<unsigned short>(s)) !=
                FREEXL_OK) {
            refuse(path, "a sheet of it cannot be read");
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        // The result is not checked: on failure rows and columns stay 0 and the sheet comes out
        // empty.
        freexl_worksheet_dimensions(xls.get(), &rows, &columns);
        // A sheet without a name is named by its one-based position, so the third sheet becomes
        // "Sheet3".
        SheetBuilder builder(name != nullptr ? name : "Sheet" + std::to_string(s + 1), false, grid,
                             path);
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell{};
                // Unreadable and null cells are skipped. moveTo places each stored cell at its own
                // row and column, so skipped cells leave gaps rather than shifting later ones.
                if (freexl_get_cell_value(xls.get(), r, c, &cell) != FREEXL_OK ||
                    cell.type == FREEXL_CELL_NULL) {
                    continue;
                }
                builder.moveTo(static_cast<long>(r), c);
                CellStore& store = builder.store();
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        store.addNumber(cell.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        store.addNumber(cell.value.double_value);
                        break;
                    // FreeXL hands dates and times over as text. They are turned into a serial day
                    // number and given an ISO format matching their kind. Text that does not parse
                    // is kept as text.
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        double serial = 0;
                        bool hasDate = false, hasTime = false;
                        const std::string text = cell.value.text_value ? cell.value.text_value : "";
                        if (SerialFromIso(text, serial, hasDate, hasTime)) {
                            store.addNumber(
                                serial, builder.format(cell.type == FREEXL_CELL_DATE ? "yyyy-mm-dd"
                                                       : cell.type == FREEXL_CELL_TIME
                                                           ? "hh:mm:ss"
                                                           : "yyyy-mm-dd hh:mm:ss"));
                        } else {
                            store.addText(text);
                        }
                        break;
                    }
                    default:
                        store.addText(cell.value.text_value ? cell.value.text_value : "");
                        break;
                }
            }
        }
        // Every part the builder yields for this sheet is appended, in order.
        for (OpenedSheet& part : builder.finish()) {
            sheets.push_back(std::move(part));
        }
    }
    return sheets;
}

// The sheets travel from the reading process as a plain stream of fields.
class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) {}
    ~Writer() { flush(); }
    template <class T>
    void put(T value) {
        m_buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
        // The buffer is flushed once it passes 64 KiB and again in the destructor, so a Writer
        // must be destroyed before the process exits.
        if (m_buffer.size() > (1 << 16)) {
            flush();
        }
    }
    void text(std::string_view t) {
        put(static_cast<std::uint32_t>(t.size()));
        m_buffer.append(t);
        if (m_buffer.size() > (1 << 16)) {
            flush();
        }
    }
    // Partial writes and EINTR are retried. Any other failure stops writing and throws away what
    // is left in the buffer.
    void flush() {
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n <= 0 && errno != EINTR) {
                break;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        m_buffer.clear();
    }

private:
    int m_fd;
    std::string m_buffer;
};

// Each read throws out_of_range when fewer bytes remain than it needs. The text views point into
// the given bytes and live no longer than they do.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    template <class T>
    T get() {
        T value{};
        if (m_at + sizeof value > m_bytes.size()) {
            throw std::out_of_range("short");
        }
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    std::string_view text() {
        const auto size = get<std::uint32_t>();
        if (m_at + size > m_bytes.size()) {
            throw std::out_of_range("short");
        }
        const std::string_view t = m_bytes.substr(m_at, size);
        m_at += size;
        return t;
    }
    // The stream counts as fully read only when every byte has been consumed.
    bool done() const { return m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// Each sheet goes out as 'S', its name, a hidden byte, the format codes and the row count. Each
// row follows as its width and then, per cell, a type byte; a number is followed by its double and
// format index, and text by its length and bytes.
void writeSheets(Writer& out, const std::vector<OpenedSheet>& sheets) {
    for (const OpenedSheet& sheet : sheets) {
        const CellStore& cells = *sheet.cells;
        out.put('S');
        out.text(sheet.name);
        out.put(static_cast<std::uint8_t>(sheet.hidden));
        out.put(static_cast<std::uint32_t>(cells.formatCount()));
        for (std::size_t f = 0; f < cells.formatCount(); ++f) {
            out.text(cells.formatCode(static_cast<std::uint16_t>(f)));
        }
        out.put(static_cast<std::int64_t>(cells.rows()));
        for (long r = 0; r < cells.rows(); ++r) {
            // The width is the last non-empty column plus one. A row with cells only in columns 0
            // and 3 has width 4, and columns 1 and 2 go out as bare Empty type bytes.
            long width = 0;
            for (long c = 0; c < cells.columns(); ++c) {
                width = cells.type(r, c) != CellType::Empty ? c + 1 : width;
            }
            out.put(static_cast<std::int64_t>(width));
            for (long c = 0; c < width; ++c) {
                const CellType type = cells.type(r, c);
                out.put(static_cast<std::uint8_t>(type));
                if (type == CellType::Number) {
                    out.put(cells.number(r, c));
                    out.put(cells.format(r, c));
                } else if (type == CellType::Text) {
                    out.text(cells.text(r, c));
                }
            }
        }
    }
}

// Rebuilds each sheet exactly in the order writeSheets wrote it, ending every row with endRow. An
// 'E' record becomes a refusal with the child's own reason.
std::vector<OpenedSheet> readSheets(std::string_view bytes, const std::string& path) {
    Reader in(bytes);
    std::vector<OpenedSheet> sheets;
    while (!in.done()) {
        const char kind = in.get<char>();
        if (kind == 'E') {
            refuse(path, std::string(in.text()));
        }
        if (kind != 'S') {
            throw std::out_of_range("kind");
        }
        OpenedSheet sheet;
        sheet.name = std::string(in.text());
        sheet.hidden = in.get<std::uint8_t>() != 0;
        auto store = std::make_shared<CellStore>();
        std::vector<std::uint16_t> formats;
        const auto formatCount = in.get<std::uint32_t>();
        for (std::uint32_t f = 0; f < formatCount; ++f) {
            // Format indices are mapped through the new store's addFormat, because the numbers it
            // hands out may differ from the child's.
            formats.push_back(store->addFormat(in.text()));
        }
        const auto rows = in.get<std::int64_t>();
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto width = in.get<std::int64_t>();
            for (std::int64_t c = 0; c < width; ++c) {
                const auto type = static_cast<CellType>(in.get<std::uint8_t>());
                if (type == CellType::Number) {
                    const double number = in.get<double>();
                    const auto format = in.get<std::uint16_t>();
                    // A format index beyond the table falls back to 0 rather than failing.
                    store->addNumber(number, format < formats.size() ? formats[format] : 0);
                } else if (type == CellType::Text) {
                    store->addText(in.text());
                } else {
                    store->addEmpty();
                }
            }
            store->endRow();
        }
        store->finish();
        sheet.cells = std::move(store);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace

std::vector<OpenedSheet> ReadXls(const std::string& path, const GridSize& grid,
                                 const std::function<void()>& tick) {
    // FreeXL is not safe against every damaged file, so it reads in a process of its own:
    // a file that would crash it is refused, and the program goes on.
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into programs other threads may start.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        refuse(path, std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        refuse(path, std::strerror(errno));
    }
    // In the child, the inner block closes the Writer before _exit, so its destructor flushes the
    // last bytes. _exit skips the exit handlers of this copy of the program. A caught failure
    // still exits with 0, since its reason travels in the stream.
    if (child == 0) {
        ::close(fds[0]);
        {
            Writer out(fds[1]);
            try {
                writeSheets(out, readDirect(path, grid));
            } catch (const Failure& failure) {
                const std::string prefix = "Cannot open \"" + path + "\": ";
                out.put('E');
                out.text(failure.description.rfind(prefix, 0) == 0
                             ? failure.description.substr(prefix.size())
                             : failure.description);
            } catch (const std::exception&) {
                out.put('E');
                out.text("it is too large to read");
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string bytes;
    char buffer[1 << 16];
    Ticker ticker(tick);  // the window stays alive while the other process reads
    // End of file comes only when no write end stays open. The parent closed its own copy first,
    // so the loop ends once the child exits, and each chunk that arrives ticks.
    while (true) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        ticker();
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting is retried on EINTR until the child is reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal or exiting nonzero is treated as having crashed on the file. The
    // bytes it sent are discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        refuse(path, "it is a damaged .xls workbook (reading it failed)");
    }
    try {
        return readSheets(bytes, path);
    } catch (const std::out_of_range&) {
        refuse(path, "it is a damaged .xls workbook (reading it failed)");
    }
}

}  // namespace melvantra::sheethost
