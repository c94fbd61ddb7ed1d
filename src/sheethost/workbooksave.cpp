#include "sheethost/workbooksave.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/failure.h"

namespace melvantra::sheethost {
namespace {

constexpr int kSaveFailed = 1004;

[[noreturn]] void saveFailed(const std::string& path, const std::string& reason) {
    throw Failure("Could not save \"" + path + "\": " + reason, kSaveFailed);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file beside the target, removed again unless it was renamed over it.
class TempBeside {
public:
    explicit TempBeside(const std::string& target) : m_target(target) {
        const std::size_t slash = target.rfind('/');
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        m_path = folderOf(target) + "/." + name + ".XXXXXX";
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0) {
            const int code = errno;
            m_path.clear();
            saveFailed(target, std::strerror(code));
        }
        ::close(fd);
    }
    ~TempBeside() {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    const std::string& path() const { return m_path; }
    void commit() {
        // Keep the permissions an existing file had, as an editor saving in place would.
        struct stat existing {};
        if (::stat(m_target.c_str(), &existing) == 0) {
            ::chmod(m_path.c_str(), existing.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(m_path.c_str(), 0666 & ~mask);
        }
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
            saveFailed(m_target, std::strerror(errno));
        }
        m_path.clear();
    }

private:
    std::string m_target;
    std::string m_path;
};

}  // namespace

std::string FormatNumber(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

RowWalker::RowWalker(const SheetCells& cells) : m_cells(cells) {
    const Rect used = cells.usedRect();
    if (!used.empty()) {
        m_rows = used.row + used.rows;
        m_columns = used.column + used.columns;
    }
}

void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress) {
    TempBeside temp(path);
    const std::string tmpdir = folderOf(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows are streamed out as they are written
    options.tmpdir = const_cast<char*>(tmpdir.c_str());
    options.use_zip64 = LXW_TRUE;
    std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> workbook(
        workbook_new_opt(temp.path().c_str(), &options), [](lxw_workbook* w) {
            if (w != nullptr) {
                workbook_close(w);  // only reached on an error path
            }
        });
    if (!workbook) {
        saveFailed(path, std::strerror(errno ? errno : ENOMEM));
    }

    long totalRows = 0;
    for (const auto& sheet : book.sheets()) {
        totalRows += RowWalker(sheet->cells()).rows();
    }
    long doneRows = 0;
    std::string text;
    for (const auto& sheet : book.sheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), sheet->name().c_str());
        if (ws == nullptr) {
            saveFailed(path, "the sheet name \"" + sheet->name() + "\" cannot be stored");
        }
        if (sheet == book.active()) {
            worksheet_activate(ws);
        }
        if (!sheet->visible()) {
            worksheet_hide(ws);
        }
        RowWalker walker(sheet->cells());
        lxw_error failed = LXW_NO_ERROR;
        for (long r = 0; r < walker.rows() && failed == LXW_NO_ERROR; ++r) {
            walker.row(r, [&](long column, const CellStore& s, long sr, long sc) {
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(column);
                switch (s.type(sr, sc)) {
                    case CellType::Number:
                        failed = worksheet_write_number(ws, row, col, s.number(sr, sc), nullptr);
                        break;
                    case CellType::Text:
                        text.assign(s.text(sr, sc));
                        failed = worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                        break;
                    case CellType::Empty:
                        break;
                }
            });
            if (progress && (++doneRows & 0x3FFF) == 0) {
                progress(0.9 * static_cast<double>(doneRows) / static_cast<double>(totalRows));
            }
        }
        if (failed != LXW_NO_ERROR) {
            saveFailed(path, lxw_strerror(failed));
        }
    }
    errno = 0;
    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR) {
        const int code = errno;
        saveFailed(path, std::string(lxw_strerror(closed)) +
                             (code != 0 ? std::string(" (") + std::strerror(code) + ")" : ""));
    }
    const int fd = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int code = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        saveFailed(path, std::strerror(code));
    }
    temp.commit();
    if (progress) {
        progress(1.0);
    }
}

namespace {

void appendCsvField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        saveFailed(path, std::strerror(errno));
    }
    RowWalker walker(sheet.cells());
    std::string line;
    for (long r = 0; r < walker.rows(); ++r) {
        line.clear();
        long written = 0;
        walker.row(r, [&](long column, const CellStore& s, long sr, long sc) {
            const CellType type = s.type(sr, sc);
            if (type == CellType::Empty) {
                return;
            }
            line.append(static_cast<std::size_t>(column - written), ',');
            written = column;
            if (type == CellType::Number) {
                line += FormatNumber(s.number(sr, sc));
            } else {
                appendCsvField(line, s.text(sr, sc));
            }
        });
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) {
            saveFailed(path, std::strerror(errno));
        }
        if (progress && (r & 0x3FFF) == 0x3FFF) {
            progress(static_cast<double>(r) / static_cast<double>(walker.rows()));
        }
    }
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        saveFailed(path, std::strerror(errno));
    }
    if (std::fclose(file.release()) != 0) {
        saveFailed(path, std::strerror(errno));
    }
    temp.commit();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace melvantra::sheethost
