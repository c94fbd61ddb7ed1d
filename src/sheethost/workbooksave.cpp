#include "sheethost/workbooksave.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "sheethost/xlsxsave.h"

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

void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress,
              std::time_t created) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        saveFailed(path, std::strerror(errno));
    }
    errno = 0;
    if (!WriteXlsxPackage(book, file.get(), created != 0 ? created : std::time(nullptr),
                          progress)) {
        saveFailed(path, std::strerror(errno != 0 ? errno : EIO));
    }
    if (::fsync(::fileno(file.get())) != 0) {
        saveFailed(path, std::strerror(errno));
    }
    if (std::fclose(file.release()) != 0) {
        saveFailed(path, std::strerror(errno));
    }
    temp.commit();
}

namespace {

void appendCsvField(std::string& out, std::string_view field) {
    std::string fixed;
    if (!IsValidUtf8(field)) {
        fixed = FromCp1252(field);  // the file is UTF-8 whatever a cell holds
        field = fixed;
    }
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
