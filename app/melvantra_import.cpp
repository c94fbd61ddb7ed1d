// melvantra-import: the same import as "Start Importing", for scripts and measurements.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "filelist/filelist.h"
#include "folderscan/addfolder.h"
#include "import/excel1.h"
#include "import/importrun.h"
#include "import/progressline.h"
#include "platform/clockrandom.h"
#include "platform/filesystem.h"
#include "platform/unicodetext.h"
#include "readers/textdecode.h"
#include "readers/textopen.h"
#include "sheethost/combine.h"
#include "sheethost/engine.h"
#include "sheethost/filesreport.h"
#include "sheethost/workbooksave.h"

namespace {

using namespace melvantra;

constexpr char kUsage[] =
    "Usage: melvantra-import [--separate-sheets] [--left-to-right] [--extension EXT]\n"
    "                        [--header-once] [--by-name] [--source-column name|path]\n"
    "                        [--files-sheet] [--as-text] [--files-from FILE [-0]]\n"
    "                        [--report REPORT.json|.csv] [--quiet | --progress]\n"
    "                        -o OUTPUT.xlsx PATH...\n"
    "\n"
    "Gathers the contents of text files and workbooks into one workbook and saves it.\n"
    "\n"
    "  PATH               a file (imported as given) or a folder (every file of its tree)\n"
    "  -o, --output FILE  the workbook to write: .xlsx, or .csv when only one sheet holds\n"
    "                     cells; it may not be one of the files to import\n"
    "  --separate-sheets  each source sheet on a sheet of its own (default: one sheet)\n"
    "  --left-to-right    place blocks side by side (default: top to bottom)\n"
    "  --extension EXT    in folders, only files ending in .EXT (\"*\" for all)\n"
    "  --header-once      stacking top to bottom, a block whose first row equals the\n"
    "                     first block's loses it: the header stands once on each sheet\n"
    "  --by-name          line up columns under one header by their names, whatever\n"
    "                     their order or number in each file (implies --header-once);\n"
    "                     every block must start with a row of different names;\n"
    "                     when one does not, that is reported (exit 1) and the header\n"
    "                     stands once wherever it repeats exactly\n"
    "  --source-column name|path\n"
    "                     a first column \"Source\" with each row's file name or path\n"
    "  --files-sheet      a last sheet \"Files\": every file given, whether it imported\n"
    "                     (or why not), what it was read as, its rows and columns, and\n"
    "                     where its cells went\n"
    "  --as-text          keep every field of text files as text: no numbers, ISO\n"
    "                     dates or decimal commas (default: a field that reads one\n"
    "                     way only becomes a number or a date)\n"
    "  --files-from FILE  also import the paths in FILE, one a line (\"-\" for standard\n"
    "                     input), for lists longer than a command line takes\n"
    "  -0                 the paths in --files-from are separated by NUL, not line breaks\n"
    "  --report FILE      also write every file given and what came of it, with a\n"
    "                     summary, as .json or .csv; written even when the run fails,\n"
    "                     and it may not be the output or one of the files to import\n"
    "  --quiet            no progress line, even on a terminal\n"
    "  --progress         a progress line on standard error, even when it is not a\n"
    "                     terminal (default: only on a terminal)\n"
    "  -h, --help         show this text\n"
    "  --version          show the program's version\n"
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
        std::fprintf(stderr, "%s%s\n", m_progressShown ? "\r\033[K" : "",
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

// The one updating line on standard error: files done of the total, rows, speed, time and
// the file being read. It is redrawn at most ten times a second, so it costs the run nothing.
class TerminalProgress final : public WindowPointer, public ProgressDisplay {
public:
    TerminalProgress(ScriptDialogs& dialogs, bool show, Clock& clock)
        : m_dialogs(dialogs), m_show(show), m_pacer(clock) {}
    Pointer pointer() const override { return m_pointer; }
    void setPointer(Pointer value) override { m_pointer = value; }
    void setPosition(double) override {}
    void setText(const std::string& text) override {
        if (!m_show) {
            return;
        }
        if (text == kProgressIdleText) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            return;
        }
        update();
    }

    // A file's turn has come (1-based): the ones before it are done, and `opened` says
    // what they held.
    void starting(int position, int total, const std::string& path,
                  const std::vector<sheethost::OpenRecord>& opened) {
        if (!m_show) {
            return;
        }
        for (; m_counted < opened.size(); ++m_counted) {
            m_figures.rows += opened[m_counted].rows;
        }
        m_figures.filesDone = position - 1;
        m_figures.filesTotal = total;
        m_figures.bytes += m_currentBytes;
        m_currentBytes = 0;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            m_currentBytes = static_cast<double>(info.st_size);
        }
        m_figures.current = FileNameFromPath(path);
    }
    // Between redraws: called while a large file is read.
    void tick() {
        if (m_show) {
            update();
        }
    }

private:
    void update() {
        if (!m_pacer.due()) {
            return;
        }
        m_figures.seconds = m_pacer.elapsed();
        std::fprintf(stderr, "\r\033[K%s", FormatProgressLine(m_figures, width()).c_str());
        std::fflush(stderr);
        m_dialogs.progressShown();
    }
    static std::size_t width() {
        winsize size{};
        return ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }

    ScriptDialogs& m_dialogs;
    bool m_show;
    ProgressPacer m_pacer;
    ProgressFigures m_figures;
    double m_currentBytes = 0;
    std::size_t m_counted = 0;  // open records already in the rows
    Pointer m_pointer = Pointer::Default;
};

bool HasXlsxExtension(std::string_view name) {
    return name.size() >= 5 && EqualIgnoringCase(name.substr(name.size() - 5), ".xlsx");
}

// The listed file that is the output file itself, or "".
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

// Paths one a line (or NUL-separated) from a file or standard input ("-"); a line's
// carriage return before its line break is dropped, and so are empty lines. A list some
// editor wrote with a byte order mark is read through it (UTF-16 is decoded); anything else
// is taken as bytes, as file names are.
bool ReadPathList(const std::string& from, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error) {
    if (from.empty()) {
        error = "--files-from was given an empty file name";
        return false;
    }
    if (from != "-" && IsFolder(from)) {
        error = "the list " + from + " is a folder, not a file of paths";
        return false;
    }
    std::FILE* in = from == "-" ? stdin : std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot read the list " + from + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        bytes.append(buffer, n);
    }
    const bool failed = std::ferror(in) != 0;
    const int readError = errno;
    if (in != stdin) {
        std::fclose(in);
    }
    if (failed) {
        error = "cannot read the list " + from + ": " + std::strerror(readError);
        return false;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        bytes = sheethost::DecodeToUtf8(std::move(bytes));
    }
    const char separator = nulSeparated ? '\0' : '\n';
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t end = bytes.find(separator, start);
        end = end == std::string::npos ? bytes.size() : end;
        std::string path = bytes.substr(start, end - start);
        if (!nulSeparated && !path.empty() && path.back() == '\r') {
            path.pop_back();
        }
        if (!path.empty()) {
            paths.push_back(std::move(path));
        }
        start = end + 1;
    }
    return true;
}

int usageError(const std::string& problem) {
    std::fprintf(stderr, "melvantra-import: %s\n\n%s", problem.c_str(), kUsage);
    return 2;
}

// What the report needs from a run that got past its usage checks.
struct RunRecord {
    std::string report;  // where to write it, or ""
    bool started = false;
    std::vector<sheethost::FileRow> files;
    std::optional<std::string> output;  // once written
};

// Whether two paths name one file: by device and inode, so also through a link or another
// spelling of its path, or for a file not there yet, by the path itself.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // Not there yet: two spellings of one new file.
    std::error_code ignored;
    return std::filesystem::absolute(a, ignored).lexically_normal() ==
           std::filesystem::absolute(b, ignored).lexically_normal();
}

int run(int argc, char* argv[], RunRecord& record) {
    bool separateSheets = false;
    bool leftToRight = false;
    std::string extension;
    std::string output;
    bool headerOnce = false;
    bool byName = false;
    std::string sourceColumn;
    bool filesSheet = false;
    bool asText = false;
    std::optional<std::string> filesFrom;  // given, even as ""
    bool nulSeparated = false;
    std::vector<std::string> paths;
    std::optional<bool> progress;  // unset: on a terminal only
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("melvantra-import " MELVANTRA_VERSION);
            return 0;
        } else if (arg == "--quiet" || arg == "--progress") {
            progress = arg == "--progress";  // the last one given counts
        } else if (arg == "--report") {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            record.report = argv[++i];
        } else if (arg == "--separate-sheets") {
            separateSheets = true;
        } else if (arg == "--left-to-right") {
            leftToRight = true;
        } else if (arg == "--header-once") {
            headerOnce = true;
        } else if (arg == "--by-name") {
            byName = true;
        } else if (arg == "--files-sheet") {
            filesSheet = true;
        } else if (arg == "--as-text") {
            asText = true;
        } else if (arg == "-0") {
            nulSeparated = true;
        } else if (arg == "--extension" || arg == "-o" || arg == "--output" ||
                   arg == "--source-column" || arg == "--files-from") {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            if (arg == "--files-from") {
                filesFrom = argv[++i];
                continue;
            }
            (arg == "--extension"       ? extension
             : arg == "--source-column" ? sourceColumn
                                        : output) = argv[++i];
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
    if (!sourceColumn.empty() && sourceColumn != "name" && sourceColumn != "path") {
        return usageError("--source-column takes \"name\" or \"path\", not \"" + sourceColumn +
                          "\"");
    }
    if (nulSeparated && !filesFrom) {
        return usageError("-0 says how --files-from separates paths; there is no --files-from");
    }
    if ((headerOnce || byName) && (separateSheets || leftToRight)) {
        return usageError(std::string(byName ? "--by-name" : "--header-once") +
                          " lines blocks up under one header, top to bottom on one sheet: it "
                          "does not go with " +
                          (separateSheets ? "--separate-sheets" : "--left-to-right"));
    }
    if (!sourceColumn.empty() && leftToRight) {
        return usageError(
            "--source-column names the file of each row, and blocks side by side "
            "share their rows: it does not go with --left-to-right");
    }
    if (filesSheet && sheethost::HasCsvExtension(output)) {
        return usageError("--files-sheet adds a sheet, and a .csv file holds one: save as .xlsx");
    }
    if (filesFrom) {
        std::string error;
        if (!ReadPathList(*filesFrom, nulSeparated, paths, error)) {
            return usageError(error);
        }
    }
    if (paths.empty()) {
        return usageError("no files or folders given");
    }
    const bool csvOutput = sheethost::HasCsvExtension(output);
    if (!csvOutput && !HasXlsxExtension(output)) {
        return usageError("the output file must end in .xlsx or .csv: " + output);
    }
    if (!record.report.empty() && !sheethost::IsReportName(record.report)) {
        return usageError("the report must end in .json or .csv: " + record.report);
    }
    if (!record.report.empty() && SameFile(record.report, output)) {
        return usageError("the report " + record.report + " is also the output file");
    }

    ScriptDialogs dialogs;
    NoEventLoop events;
    const auto clock = makeSystemClock();
    TerminalProgress window(dialogs, progress.value_or(::isatty(2) != 0), *clock);
    std::shared_ptr<sheethost::Instance> result;
    sheethost::EngineOptions options;
    options.show = [&result](const std::shared_ptr<sheethost::Instance>& shown) { result = shown; };
    options.tick = [&window] { window.tick(); };
    options.textAsText = asText;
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
    // not be one of its own sources, nor the list that named them.
    if (const std::string clash = ListedFileThatIs(list, output); !clash.empty()) {
        return usageError("the output file " + output + " is also a file to import (" + clash +
                          ")");
    }
    if (filesFrom && *filesFrom != "-" && SameFile(*filesFrom, output)) {
        return usageError("the output file " + output + " is the list of files to import (" +
                          *filesFrom + ")");
    }
    if (!record.report.empty()) {
        if (const std::string clash = ListedFileThatIs(list, record.report); !clash.empty()) {
            return usageError("the report " + record.report + " is also a file to import (" +
                              clash + ")");
        }
    }
    // However the run ends from here, the report gets the files as they ended up.
    record.started = true;
    struct KeepFiles {
        RunRecord& record;
        const std::shared_ptr<sheethost::Instance>& result;
        ~KeepFiles() {
            const auto book = result != nullptr ? result->lastBook() : nullptr;
            if (book != nullptr) {
                record.files = sheethost::FileRows(*book);
            }
        }
    } keepFiles{record, result};

    ImportContext context{
        host,
        dialogs,
        events,
        window,
        window,
        {[&list] { return list.count(); },
         [&](int position) {
             const std::string path = list.text(position);
             window.starting(position, list.count(), path, host.opened());
             return path;
         },
         [separateSheets] { return !separateSheets; }, [leftToRight] { return !leftToRight; },
         [&list] { return list.items(); }}};
    ImportFiles(context);

    const auto book = result != nullptr ? result->lastBook() : nullptr;
    if (book == nullptr) {
        return 1;  // nothing was imported ("No files added." has been said)
    }
    // What a file brought that is not what a spreadsheet application would show (a formula
    // without a computed value, kept as its text) is told, and counts as reported.
    bool noted = false;
    for (const sheethost::FileRow& file : sheethost::FileRows(*book)) {
        for (const std::string& note : file.notes) {
            std::fprintf(stderr, "melvantra-import: %s: %s\n", file.path.c_str(), note.c_str());
            noted = true;
        }
    }
    // A combining step that cannot be done is reported and left out; the result is still
    // written as imported, so an older file of that name never passes for this run's.
    bool stepRefused = false;
    const auto combine = [&](const char* option, auto can, auto&& apply) {
        const sheethost::Applicable verdict = can(*book);
        if (!verdict && verdict.needless) {
            return true;  // nothing to do: one block, or nothing imported
        }
        const sheethost::BookSnapshot before = sheethost::TakeSnapshot(*book);
        try {
            apply(*book);
            return true;
        } catch (const Failure& failure) {
            sheethost::Restore(*book, before);
            std::fprintf(stderr, "melvantra-import: %s left out: %s\n", option,
                         failure.description.c_str());
            stepRefused = true;
            return false;
        }
    };
    if (byName &&
        !combine("--by-name", sheethost::CanMatchColumnsByName, sheethost::MatchColumnsByName)) {
        // --by-name promises one header: where the names cannot line up, one header row
        // still stands once wherever it repeats exactly.
        combine("--header-once", sheethost::CanOneHeaderRow, sheethost::OneHeaderRow);
    } else if (headerOnce && !byName) {
        combine("--header-once", sheethost::CanOneHeaderRow, sheethost::OneHeaderRow);
    }
    if (!sourceColumn.empty()) {
        combine("--source-column", sheethost::CanAddSourceColumn, [&](sheethost::Book& b) {
            sheethost::AddSourceColumn(
                b, sourceColumn == "path" ? sheethost::SourceAs::Path : sheethost::SourceAs::Name);
        });
    }
    if (filesSheet) {
        combine("--files-sheet", sheethost::CanAddFilesSheet, sheethost::AddFilesSheet);
    }
    try {
        if (csvOutput) {
            // Sheets left empty (the nearly-full rule may leave one) hold nothing to lose, and
            // the sheets a long stacked result went on to are written one after another.
            const std::vector<sheethost::CsvPart> parts = sheethost::CsvOfWholeBook(*book);
            if (parts.empty()) {
                std::fprintf(stderr,
                             "melvantra-import: the result has cells on more than one sheet that "
                             "do not continue one table, and a .csv file holds one; save it as "
                             ".xlsx instead\n");
                return 1;
            }
            sheethost::SaveCsv(parts, output);
        } else {
            sheethost::SaveXlsx(*book, output);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "melvantra-import: %s\n", failure.description.c_str());
        return 1;
    }
    record.output = output;
    return dialogs.reports == 0 && !stepRefused && !noted ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto start = std::chrono::steady_clock::now();
    RunRecord record;
    const int status = run(argc, argv, record);
    if (!record.started || record.report.empty()) {
        return status;
    }
    // The report holds what happened, failures included: it is written whatever the status.
    try {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        sheethost::WriteFilesReport(record.report, record.files,
                                    {record.output, seconds.count(), status});
    } catch (const Failure& failure) {
        std::fprintf(stderr, "melvantra-import: %s\n", failure.description.c_str());
        return 1;
    }
    return status;
}
