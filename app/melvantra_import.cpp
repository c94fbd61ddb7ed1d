// melvantra-import: the same import as "Start Importing", for scripts and measurements.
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
    "  -o, --output FILE  the workbook to write: .xlsx, or .csv when it has one sheet\n"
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
        if (sheethost::HasCsvExtension(output)) {
            if (book->sheets().size() != 1) {
                std::fprintf(stderr,
                             "melvantra-import: the result has %zu sheets and a .csv file holds "
                             "one; save it as .xlsx instead\n",
                             book->sheets().size());
                return 1;
            }
            sheethost::SaveCsv(*book->sheets().front(), output);
        } else {
            sheethost::SaveXlsx(*book, output);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "melvantra-import: %s\n", failure.description.c_str());
        return 1;
    }
    return dialogs.reports == 0 ? 0 : 1;
}
