#include "sheethost/workbooksave.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"
#include "platform/failure.h"
#include "platform/pathtext.h"
#include "platform/unicodetext.h"
#include "sheethost/xlsxsave.h"

namespace melvantra::sheethost {
namespace {

constexpr int kSaveFailed = 1004;

[[noreturn]] void saveFailed(const std::string& path, const std::string& reason) {
    throw Failure("Could not save \"" + path + "\": " + reason, kSaveFailed);
}

// The file a save replaces: a symbolic link is followed to the file it names, so that file
// is replaced and the link kept. An existing target that is not a regular file (a folder, a
// pipe, a device) is refused and left as it is.
std::string resolveTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return current;  // a new file
            }
            saveFailed(path, std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
            const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
            if (length <= 0) {
                saveFailed(path, std::strerror(length < 0 ? errno : ENOENT));
            }
            link.resize(static_cast<std::size_t>(length));
            current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            saveFailed(path, "it is a folder");
        }
        if (!S_ISREG(info.st_mode)) {
            saveFailed(path,
                       "it is not a regular file (a pipe, socket or device), so it was left "
                       "as it is");
        }
        return current;
    }
    saveFailed(path, std::strerror(ELOOP));
}

// The temporary file of the save under way, removed by a signal that ends the program in
// the middle of it. Only async-signal-safe calls touch it from the handler.
char g_pendingTemp[PATH_MAX + 1];
volatile std::sig_atomic_t g_pendingSet = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kEndingSignals)];

extern "C" void removePendingTemp(int signal) {
    if (g_pendingSet != 0) {
        ::unlink(g_pendingTemp);
        g_pendingSet = 0;
    }
    // Hand the signal on to what was there before (by default: the program ends).
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == signal) {
            ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    ::raise(signal);
}

// A temporary file beside the file it will replace, removed again unless it was renamed
// over it, also when the program is ended by a signal while saving.
class TempBeside {
public:
    explicit TempBeside(const std::string& target)
        : m_shownTarget(target), m_target(resolveTarget(target)) {
        // A short name, so it fits wherever the target's name fits.
        m_path = FolderOf(m_target) + "/.melvantra-XXXXXX";
        if (m_path.size() > PATH_MAX) {
            m_path.clear();
            saveFailed(target, std::strerror(ENAMETOOLONG));
        }
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0) {
            const int code = errno;
            m_path.clear();
            saveFailed(target, std::strerror(code));
        }
        ::close(fd);
        std::memcpy(g_pendingTemp, m_path.c_str(), m_path.size() + 1);
        g_pendingSet = 1;
        struct sigaction action {};
        action.sa_handler = &removePendingTemp;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
        }
    }
    ~TempBeside() {
        release();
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
            saveFailed(m_shownTarget, std::strerror(errno));
        }
        m_path.clear();
        release();
    }

private:
    void release() {
        if (m_released) {
            return;
        }
        m_released = true;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
        }
        g_pendingSet = 0;
    }

    std::string m_shownTarget;
    std::string m_target;
    std::string m_path;
    bool m_released = false;
};

}  // namespace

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

const Sheet* SoleSheetWithCells(const Book& book) {
    const Sheet* found = nullptr;
    for (const auto& sheet : book.sheets()) {
        if (!sheet->cells().usedRect().empty()) {
            if (found != nullptr) {
                return nullptr;
            }
            found = sheet.get();
        }
    }
    return found != nullptr || book.sheets().empty() ? found : book.sheets().front().get();
}

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress, bool bom) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        saveFailed(path, std::strerror(errno));
    }
    if (bom && std::fwrite("\xEF\xBB\xBF", 1, 3, file.get()) != 3) {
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
            if (type == CellType::Number && s.format(sr, sc) == 0) {
                line += GeneralText(s.number(sr, sc));
            } else if (type == CellType::Text) {
                appendCsvField(line, s.text(sr, sc));
            } else {
                appendCsvField(line, CellForCsv(s, sr, sc));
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
