#include "platform/tempbeside.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/failure.h"
#include "platform/pathtext.h"

namespace melvantra {

void SaveFailed(const std::string& path, const std::string& reason) {
    throw Failure("Could not save \"" + path + "\": " + reason, error::kHostRefused);
}

namespace {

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
            SaveFailed(path, std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
            const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
            if (length <= 0) {
                SaveFailed(path, std::strerror(length < 0 ? errno : ENOENT));
            }
            link.resize(static_cast<std::size_t>(length));
            current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            SaveFailed(path, "it is a folder");
        }
        if (!S_ISREG(info.st_mode)) {
            SaveFailed(path,
                       "it is not a regular file (a pipe, socket or device), so it was left "
                       "as it is");
        }
        return current;
    }
    SaveFailed(path, std::strerror(ELOOP));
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

}  // namespace

// A temporary file beside the file it will replace, removed again unless it was renamed
// over it, also when the program is ended by a signal while saving.
struct TempBeside::Impl {
    explicit Impl(const std::string& target)
        : m_shownTarget(target), m_target(resolveTarget(target)) {
        // A short name, so it fits wherever the target's name fits.
        m_path = FolderOf(m_target) + "/.melvantra-XXXXXX";
        if (m_path.size() > PATH_MAX) {
            m_path.clear();
            SaveFailed(target, std::strerror(ENAMETOOLONG));
        }
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0) {
            const int code = errno;
            m_path.clear();
            SaveFailed(target, std::strerror(code));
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
    ~Impl() {
        release();
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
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
            SaveFailed(m_shownTarget, std::strerror(errno));
        }
        m_path.clear();
        release();
    }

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

TempBeside::TempBeside(const std::string& target) : m_impl(std::make_unique<Impl>(target)) {}

TempBeside::~TempBeside() = default;

const std::string& TempBeside::path() const {
    return m_impl->path();
}

void TempBeside::commit() {
    m_impl->commit();
}

}  // namespace melvantra
