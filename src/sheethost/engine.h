#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cells/sheetcells.h"
#include "import/host.h"
#include "readers/textopen.h"
#include "sheethost/readahead.h"

// The built-in spreadsheet host: instances, workbooks, sheets and the host's own clipboard.
namespace melvantra::sheethost {

class Instance;
class Book;
class Sheet;

struct EngineOptions {
    GridSize grid;
    int sheetsInNewWorkbook = 1;
    // Every field of a text file stays text: no numbers, dates or decimal commas.
    bool textAsText = false;
    // Called every few tens of milliseconds while a large file is opened, so a window
    // can stay alive.
    std::function<void()> tick;
    // Called when an instance becomes visible: a window shows its last workbook.
    std::function<void(const std::shared_ptr<Instance>&)> show;
    // Threads that open the files of a run ahead of it; by default one per spare core.
    int readAheadWorkers = ReadAhead::SpareCores();
};

// One file the engine was asked to open, and what came of it.
struct OpenRecord {
    std::string path;
    bool opened = false;
    std::string refusal;   // why not, when not opened
    std::string detected;  // what it was read as
    long rows = 0;         // used rows over all its sheets
    long columns = 0;      // the widest sheet's used columns
    // Where a cell could not be read as a spreadsheet application shows it (a formula
    // without a computed value …), naming sheet and cell.
    std::vector<std::string> notes;
};

// State the instances of one engine share.
struct EngineState {
    EngineOptions options;
    struct Clip {
        std::vector<Block> pieces;
        long rows = 0;
        long columns = 0;
        std::string path;   // the file the copied cells come from ("" for a new workbook)
        std::string sheet;  // and its sheet
    };
    std::optional<Clip> clipboard;
    std::vector<std::shared_ptr<Instance>> shown;  // instances whose window is open
    int nextBookNumber = 1;
    std::vector<OpenRecord> opened;  // every file opened, in order
    std::unique_ptr<ReadAhead> readAhead;
    ReadSettings readSettings() const { return {options.grid, options.textAsText}; }
};

// Where a block that came from a file was pasted: kept with the workbook it was pasted
// into, for combining the blocks afterwards and for the list of files.
struct Pasted {
    std::string path;
    std::string sourceSheet;
    std::weak_ptr<Sheet> sheet;
    Rect at;                     // empty when the block held no cells, or only its header
    bool headerRemoved = false;  // its first row went, as the same header stands above
};

class Sheet final : public host::Sheet, public std::enable_shared_from_this<Sheet> {
public:
    Sheet(std::weak_ptr<Book> book, std::string name, const std::shared_ptr<EngineState>& state)
        : m_book(std::move(book)), m_name(std::move(name)), m_state(state) {}

    void SetVisible(bool visible) override;
    void Select() override;
    void Activate() override;
    int Index() override;
    void Delete() override;
    std::string Name() override;
    void SetName(const std::string& name) override;
    std::unique_ptr<host::Range> UsedRange() override;
    long RowsCount() override;
    long ColumnsCount() override;
    std::unique_ptr<host::Range> Cells(long row, long column) override;
    std::unique_ptr<host::Range> RangeAt(const std::string& address) override;
    void Paste() override;

    // For the window and for saving.
    const std::string& name() const { return m_name; }
    bool visible() const { return m_visible; }
    // Given a name of its own (an import that puts each source on a sheet names them).
    bool named() const { return m_named; }
    // A sheet a workbook file keeps hidden is hidden as the workbook opens.
    void setHiddenWhenOpened(bool hidden) { m_visible = !hidden; }
    const SheetCells& cells() const { return m_cells; }
    SheetCells& cells() { return m_cells; }
    const Rect& selection() const { return m_selection; }
    void setSelection(const Rect& rect) { m_selection = rect; }
    std::shared_ptr<Book> book() const;
    std::shared_ptr<EngineState> state() const;

private:
    std::weak_ptr<Book> m_book;
    std::string m_name;
    std::weak_ptr<EngineState> m_state;
    SheetCells m_cells;
    Rect m_selection{0, 0, 1, 1};
    bool m_visible = true;
    bool m_named = false;
};

class Book final : public host::Workbook, public std::enable_shared_from_this<Book> {
public:
    Book(std::string name, const std::shared_ptr<EngineState>& state)
        : m_name(std::move(name)), m_state(state) {}

    std::shared_ptr<host::Sheet> ActiveSheet() override;
    int SheetsCount() override;
    std::shared_ptr<host::Sheet> Sheets(int index) override;
    std::shared_ptr<host::Sheet> Sheets(const std::string& name) override;
    std::shared_ptr<host::Sheet> SheetsAdd(const std::shared_ptr<host::Sheet>& after) override;

    const std::string& name() const { return m_name; }
    // The file the workbook was opened from ("" for a new one).
    const std::string& path() const { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }
    // Blocks pasted in from files, in the order they came.
    std::vector<Pasted>& pasted() { return m_pasted; }
    const std::vector<Pasted>& pasted() const { return m_pasted; }
    // The files opened while this workbook existed, from the engine's record.
    std::size_t firstOpenRecord() const { return m_firstOpenRecord; }
    void setFirstOpenRecord(std::size_t index) { m_firstOpenRecord = index; }
    std::shared_ptr<EngineState> state() const { return m_state.lock(); }
    // Combining commands applied so far (bits the combining code defines).
    unsigned combined() const { return m_combined; }
    void setCombined(unsigned bits) { m_combined = bits; }
    const std::vector<std::shared_ptr<Sheet>>& sheets() const { return m_sheets; }
    const std::shared_ptr<Sheet>& active() const { return m_active; }
    int activeIndex() const;  // 0-based
    bool saved() const { return m_saved; }
    void setSaved(bool saved) { m_saved = saved; }

    // Used by sheets and instances.
    std::shared_ptr<Sheet> addSheet(std::string name, std::size_t position);
    void setActive(const std::shared_ptr<Sheet>& sheet) { m_active = sheet; }
    void removeSheet(const Sheet& sheet);
    bool nameTaken(const std::string& name, const Sheet* except) const;
    std::string nextSheetName();
    void renamed(Sheet& sheet, const std::string& before);

private:
    void forget(const Sheet& sheet, const std::string& name);

    std::string m_name;
    std::string m_path;
    std::vector<Pasted> m_pasted;
    std::size_t m_firstOpenRecord = 0;
    unsigned m_combined = 0;
    std::weak_ptr<EngineState> m_state;
    std::vector<std::shared_ptr<Sheet>> m_sheets;
    // Sheets by case-folded name, so finding a name costs the same with 70,000 sheets as
    // with three. A workbook opened from a file may repeat a name.
    std::unordered_multimap<std::string, Sheet*> m_byName;
    std::shared_ptr<Sheet> m_active;
    int m_nextSheetNumber = 1;
    bool m_saved = true;
};

class Instance final : public host::Application, public std::enable_shared_from_this<Instance> {
public:
    explicit Instance(std::shared_ptr<EngineState> state) : m_state(std::move(state)) {}

    std::string DefaultProperty() override;
    std::shared_ptr<host::Workbook> WorkbooksAdd() override;
    int WorkbooksCount() override;
    std::shared_ptr<host::Workbook> Workbooks(int index) override;
    std::shared_ptr<host::Workbook> WorkbooksOpen(const std::string& path) override;
    void WorkbooksClose() override;
    void SetDisplayAlerts(bool on) override;
    void SetCutCopyMode(bool on) override;
    void SetVisible(bool visible) override;
    void Quit() override;

    bool visible() const { return m_visible; }
    std::shared_ptr<Book> lastBook() const { return m_books.empty() ? nullptr : m_books.back(); }

private:
    void checkRunning() const;

    std::shared_ptr<EngineState> m_state;
    std::vector<std::shared_ptr<Book>> m_books;
    bool m_visible = false;
    bool m_quit = false;
};

class Engine final : public host::Host {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::shared_ptr<host::Application> CreateInstance() override;
    std::shared_ptr<host::Application> AttachRunning() override;
    void ExpectFiles(const std::vector<std::string>& paths) override;

    // Instances whose window is open, oldest first.
    const std::vector<std::shared_ptr<Instance>>& shown() const { return m_state->shown; }
    // A window was closed: its instance ends.
    void closeWindow(const std::shared_ptr<Instance>& instance);
    // Every file opened so far, in order.
    const std::vector<OpenRecord>& opened() const { return m_state->opened; }
    // What reads the files of a run ahead of it.
    const ReadAhead& readAhead() const { return *m_state->readAhead; }

private:
    std::shared_ptr<EngineState> m_state;
};

}  // namespace melvantra::sheethost
