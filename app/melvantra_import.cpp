// melvantra-import: the same import as "Start Importing", for scripts and measurements.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "filelist/filelist.h"
#include "folderscan/addfolder.h"
#include "import/importrun.h"
#include "platform/filesystem.h"
#include "platform/unicodetext.h"
#include "sheethost/engine.h"
#include "sheethost/textopen.h"
#include "sheethost/workbooksave.h"

namespace {

using namespace melvantra;

constexpr char kUsage[] =
    "Usage: melvantra-import [--separate-sheets] [--left-to-right] [--extension EXT]\n"
    "                        -o OUTPUT.xlsx PATH...\n"
    "\n"
    "Gathers the contents of text files into one workbook and saves it.\n"
    "\n"
    "  PATH               a file (imported as given) or a folder (every file of its tree)\n"
    "  -o, --output FILE  the workbook to write: .xlsx, or .csv when only one sheet holds\n"
    "                     cells; it may not be one of the files to import\n"
    "  --separate-sheets  each source sheet on a sheet of its own (default: one sheet)\n"
    "  --left-to-right    place blocks side by side (default: top to bottom)\n"
    "  --extension EXT    in folders, only files ending in .EXT (\"*\" for all)\n"
    "  -h, --help         show this text\n"
    "\n"
    "Exit status: 0 when everything imported, 1 when anything was reported (the output\n"
    "still holds what did import), 2 for a usage error.\n";

std::string withLineBreaks(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// Messages go to standard error; questions are answered Yes, so nothing waits for a person.
class ScriptDialogs final : public Dialogs {
public:
    int reports = 0;
    MessageAnswer message(const MessageRequest& request) override {
        if (request.buttons == MessageButtons::YesNo) {
            return MessageAnswer::Yes;
        }
        ++reports;
        std::fprintf(stderr, "%s%s\n", m_progressShown ? "\n" : "",
                     withLineBreaks(request.text).c_str());
        m_progressShown = false;
        return MessageAnswer::Ok;
    }
    std::string openFiles(const OpenFileRequest&) override { return {}; }
    std::string inputBox(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    std::string browseForFolder(const std::string&, const std::string&) override { return {}; }
    void progressShown() { m_progressShown = true; }

private:
    bool m_progressShown = false;
};

class TerminalProgress final : public WindowPointer, public ProgressDisplay {
public:
    TerminalProgress(ScriptDialogs& dialogs, bool show) : m_dialogs(dialogs), m_show(show) {}
    Pointer pointer() const override { return m_pointer; }
    void setPointer(Pointer value) override { m_pointer = value; }
    void setPosition(double percent) override { m_percent = percent; }
    void setText(const std::string& text) override {
        if (!m_show) {
            return;
        }
        if (text == kProgressIdleText) {
            std::fprintf(stderr, "\r\033[K");
            return;
        }
        std::fprintf(stderr, "\r\033[K[%3.0f%%] %s", m_percent, text.c_str());
        std::fflush(stderr);
        m_dialogs.progressShown();
    }

private:
    ScriptDialogs& m_dialogs;
    bool m_show;
    Pointer m_pointer = Pointer::Default;
    double m_percent = 0;
};

bool HasXlsxExtension(std::string_view name) {
    return name.size() >= 5 && EqualIgnoringCase(name.substr(name.size() - 5), ".xlsx");
}

// The listed file that is the output file itself (by device and inode, so also through a
// link or another spelling of its path), or "".
std::string ListedFileThatIs(const FileList& list, const std::string& output) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) {
        return {};  // a new file cannot be a source
    }
    for (int i = 1; i <= list.count(); ++i) {
        struct stat info {};
        const std::string path = list.text(i);
        if (::stat(path.c_str(), &info) == 0 && info.st_dev == target.st_dev &&
            info.st_ino == target.st_ino) {
            return path;
        }
    }
    return {};
}

int usageError(const std::string& problem) {
    std::fprintf(stderr, "melvantra-import: %s\n\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool separateSheets = false;
    bool leftToRight = false;
    std::string extension;
    std::string output;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--separate-sheets") {
            separateSheets = true;
        } else if (arg == "--left-to-right") {
            leftToRight = true;
        } else if (arg == "--extension" || arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            (arg == "--extension" ? extension : output) = argv[++i];
        } else if (arg == "--") {
            paths.insert(paths.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            paths.push_back(arg);
        }
    }
    if (output.empty()) {
        return usageError("no output file given (-o OUTPUT.xlsx)");
    }
    if (paths.empty()) {
        return usageError("no files or folders given");
    }
    const bool csvOutput = sheethost::HasCsvExtension(output);
    if (!csvOutput && !HasXlsxExtension(output)) {
        return usageError("the output file must end in .xlsx or .csv: " + output);
    }

    ScriptDialogs dialogs;
    NoEventLoop events;
    TerminalProgress window(dialogs, ::isatty(2) != 0);
    std::shared_ptr<sheethost::Instance> result;
    sheethost::EngineOptions options;
    options.show = [&result](const std::shared_ptr<sheethost::Instance>& shown) { result = shown; };
    sheethost::Engine host(options);

    FileList list;
    const WalkContext walk{dialogs, events};
    const std::string pattern = extension.empty() ? "*.*" : "*." + extension;
    for (const std::string& path : paths) {
        if (IsFolder(path)) {
            try {
                AddFolderTreeToList(path, pattern, list, walk);
            } catch (const Failure& failure) {
                dialogs.message({"Cannot list \"" + path + "\": " + failure.description,
                                 MessageButtons::Ok, MessageIcon::None, ""});
            }
        } else {
            AddFileToList(list, path);  // a file is imported as given, even one that is missing
        }
    }

    // Nothing is read before this check: a file that would be replaced by the result must
    // not be one of its own sources.
    if (const std::string clash = ListedFileThatIs(list, output); !clash.empty()) {
        return usageError("the output file " + output + " is also a file to import (" + clash +
                          ")");
    }

    ImportContext context{
        host,
        dialogs,
        events,
        window,
        window,
        {[&list] { return list.count(); }, [&list](int position) { return list.text(position); },
         [separateSheets] { return !separateSheets; }, [leftToRight] { return !leftToRight; }}};
    ImportFiles(context);

    const auto book = result != nullptr ? result->lastBook() : nullptr;
    if (book == nullptr) {
        return 1;  // nothing was imported ("No files added." has been said)
    }
    try {
        if (csvOutput) {
            // Sheets left empty (the nearly-full rule may leave one) hold nothing to lose.
            const sheethost::Sheet* sheet = sheethost::SoleSheetWithCells(*book);
            if (sheet == nullptr) {
                std::fprintf(stderr,
                             "melvantra-import: the result has cells on more than one sheet and "
                             "a .csv file holds one; save it as .xlsx instead\n");
                return 1;
            }
            sheethost::SaveCsv(*sheet, output);
        } else {
            sheethost::SaveXlsx(*book, output);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "melvantra-import: %s\n", failure.description.c_str());
        return 1;
    }
    return dialogs.reports == 0 ? 0 : 1;
}
