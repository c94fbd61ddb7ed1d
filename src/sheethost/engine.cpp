/*
 * An in-process spreadsheet host behind the host:: interfaces: an Instance creates and opens
 * Books, each Book holds Sheets in tab order, and Sheets hand out Range objects for single areas.
 * Every object reaches one shared EngineState, which holds the options, grid size, clipboard, log
 * of opened files, read-ahead and shown instances. Sheets and Ranges hold their owners weakly, so
 * a call on a deleted sheet, a quit instance or an ended engine raises a Failure instead of
 * acting. Range::Copy fills the shared clipboard; Sheet::Paste places it at the selection and, for
 * cells from an opened file, adds the pasted record the combine commands work from. WorkbooksOpen
 * logs an OpenRecord for every path, whether it opened or was refused.
 */
#include "sheethost/engine.h"

#include <algorithm>
#include <cstring>

#include "cells/address.h"
#include "platform/failure.h"
#include "platform/pathtext.h"
#include "platform/unicodetext.h"
#include "readers/source.h"

namespace melvantra::sheethost {
namespace {

// Error numbers raised once the engine state or the instance is gone, and when asked to attach to
// a running host.
constexpr int kInstanceGone = 462;
constexpr int kNoHostRunning = 429;

[[noreturn]] void refuse(const std::string& what) {
    throw Failure(what, error::kHostRefused);
}

// Keeps only a weak hold on its sheet and a 0-based rectangle; every member checks the sheet
// first.
class Range final : public host::Range {
public:
    Range(std::weak_ptr<Sheet> sheet, Rect rect) : m_sheet(std::move(sheet)), m_rect(rect) {}

    void Copy() override {
        const auto sheet = live();
        const auto state = sheet->state();
        const auto book = sheet->book();
        // Replaces any earlier clip. The source book's path goes along, so Paste records the block
        // as coming from a file; a book that was not opened from a file carries no path.
        state->clipboard = EngineState::Clip{sheet->cells().extract(m_rect), m_rect.rows,
                                             m_rect.columns, book->path(), sheet->name()};
    }
    void Select() override {
        const auto sheet = live();
        // Activate refuses on a hidden sheet before the selection changes.
        sheet->Activate();
        sheet->setSelection(m_rect);
    }
    // The comma operator runs live() only for its check; the rectangle is 0-based, so 1 is added.
    long Row() override { return live(), m_rect.row + 1; }
    long Column() override { return live(), m_rect.column + 1; }
    long RowsCount() override { return live(), m_rect.rows; }
    long ColumnsCount() override { return live(), m_rect.columns; }

private:
    std::shared_ptr<Sheet> live() const {
        auto sheet = m_sheet.lock();
        // A sheet that still exists but was deleted from its book has no book, since Delete resets
        // its book link.
        if (sheet == nullptr || sheet->book() == nullptr) {
            throw Failure("The range's sheet no longer exists", kObjectGone);
        }
        return sheet;
    }
    static constexpr int kObjectGone = 424;

    std::weak_ptr<Sheet> m_sheet;
    Rect m_rect;
};

}  // namespace

// ---- Sheet ----

std::shared_ptr<Book> Sheet::book() const {
    return m_book.lock();
}

std::shared_ptr<EngineState> Sheet::state() const {
    // The sheet holds the state weakly, so this fails once the engine that owns the state has
    // gone.
    auto state = m_state.lock();
    if (state == nullptr) {
        throw Failure("The spreadsheet host has ended", kInstanceGone);
    }
    return state;
}

namespace {
// Most Sheet members call this first, so a deleted sheet raises "has been deleted" for any call.
std::shared_ptr<Book> owningBook(const Sheet& sheet) {
    auto book = sheet.book();
    if (book == nullptr) {
        throw Failure("The sheet \"" + sheet.name() + "\" has been deleted",
                      error::kObjectRequired);
    }
    return book;
}
}  // namespace

void Sheet::SetVisible(bool visible) {
    const auto book = owningBook(*this);
    // Hiding counts visible sheets with this one still among them, so the last visible sheet
    // cannot be hidden. Showing a sheet, or hiding one already hidden, only sets the flag.
    if (!visible && m_visible) {
        const auto shownSheets = std::count_if(book->sheets().begin(), book->sheets().end(),
                                               [](const auto& s) { return s->visible(); });
        if (shownSheets <= 1) {
            refuse("A workbook must keep at least one visible sheet");
        }
        m_visible = false;
        // This sheet is already marked hidden, so the search finds the first other visible sheet
        // in tab order.
        if (book->active().get() == this) {
            for (const auto& s : book->sheets()) {
                if (s->visible()) {
                    book->setActive(s);
                    break;
                }
            }
        }
        return;
    }
    m_visible = visible;
}

void Sheet::Select() {
    Activate();
}

void Sheet::Activate() {
    const auto book = owningBook(*this);
    if (!m_visible) {
        refuse("The hidden sheet \"" + m_name + "\" cannot be selected");
    }
    book->setActive(shared_from_this());
}

int Sheet::Index() {
    const auto book = owningBook(*this);
    const auto& sheets = book->sheets();
    const auto it =
        std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.get() == this; });
    // The position is 1-based.
    return static_cast<int>(it - sheets.begin()) + 1;
}

void Sheet::Delete() {
    const auto book = owningBook(*this);
    const auto visibleSheets = std::count_if(book->sheets().begin(), book->sheets().end(),
                                             [](const auto& s) { return s->visible(); });
    // A hidden sheet can always be deleted; a visible one only while another visible sheet
    // remains.
    if (m_visible && visibleSheets <= 1) {
        refuse("The sheet \"" + m_name +
               "\" cannot be deleted: a workbook must keep at least "
               "one visible sheet");
    }
    book->removeSheet(*this);
    // Dropping the book link makes every later call on this sheet fail in owningBook.
    m_book.reset();
}

std::string Sheet::Name() {
    // Called only for its check, so the name of a deleted sheet is not given out.
    owningBook(*this);
    return m_name;
}

void Sheet::SetName(const std::string& name) {
    const auto book = owningBook(*this);
    const std::size_t length = Utf8Length(name);
    // Length counts UTF-8 characters, not bytes.
    if (length == 0 || length > 31) {
        refuse("The sheet name \"" + name + "\" is not allowed: a name has 1 to 31 characters");
    }
    if (name.find_first_of("[]:*?/\\") != std::string::npos) {
        refuse("The sheet name \"" + name + "\" is not allowed: it may not contain [ ] : * ? / \\");
    }
    // front() and back() are safe here because the length check has already refused an empty name.
    if (name.front() == '\'' || name.back() == '\'') {
        refuse("The sheet name \"" + name +
               "\" is not allowed: it may not begin or end with an apostrophe");
    }
    if (EqualIgnoringCase(name, "history")) {
        refuse("The sheet name \"History\" is reserved");
    }
    // The sheet itself is excluded, so renaming a sheet to its own name in different case is
    // allowed.
    if (book->nameTaken(name, this)) {
        refuse("The sheet name \"" + name + "\" is already taken by another sheet");
    }
    const std::string before = m_name;
    m_name = name;
    // Marks the sheet as named; ContinuedSheets then no longer treats it as part of one continued
    // table.
    m_named = true;
    book->renamed(*this, before);
    book->setSaved(false);
}

std::unique_ptr<host::Range> Sheet::UsedRange() {
    owningBook(*this);
    const Rect used = m_cells.usedRect();
    // An empty sheet reports A1 as its used range.
    return std::make_unique<Range>(weak_from_this(), used.empty() ? Rect{0, 0, 1, 1} : used);
}

long Sheet::RowsCount() {
    return owningBook(*this), state()->options.grid.rows;
}
long Sheet::ColumnsCount() {
    return owningBook(*this), state()->options.grid.columns;
}

std::unique_ptr<host::Range> Sheet::Cells(long row, long column) {
    owningBook(*this);
    const GridSize grid = state()->options.grid;
    // Arguments are 1-based and checked against the grid before becoming a 0-based rectangle.
    if (row < 1 || row > grid.rows || column < 1 || column > grid.columns) {
        refuse("Cells(" + std::to_string(row) + ", " + std::to_string(column) +
               ") lies outside the sheet");
    }
    return std::make_unique<Range>(weak_from_this(), Rect{row - 1, column - 1, 1, 1});
}

std::unique_ptr<host::Range> Sheet::RangeAt(const std::string& address) {
    owningBook(*this);
    const Rect rect = ParseAddress(address);
    const GridSize grid = state()->options.grid;
    if (rect.lastRow() >= grid.rows || rect.lastColumn() >= grid.columns) {
        refuse("The range " + address + " lies outside the sheet");
    }
    return std::make_unique<Range>(weak_from_this(), rect);
}

void Sheet::Paste() {
    const auto book = owningBook(*this);
    const auto engine = state();
    if (!engine->clipboard) {
        refuse("Nothing has been copied to paste");
    }
    const EngineState::Clip& clip = *engine->clipboard;
    // The paste starts at the top-left cell of the selection and takes the clip's size, whatever
    // size the selection has.
    const Rect target{m_selection.row, m_selection.column, clip.rows, clip.columns};
    if (target.lastRow() >= engine->options.grid.rows ||
        target.lastColumn() >= engine->options.grid.columns) {
        throw Failure("The copied block of " + std::to_string(clip.rows) + " rows and " +
                          std::to_string(clip.columns) + " columns does not fit at " +
                          ColumnLetters(target.column) + std::to_string(target.row + 1),
                      error::kPasteDoesNotFit);
    }
    m_cells.place(target, clip.pieces);
    // The pasted area becomes the selection, so a following Paste without a new selection lands on
    // the same cells.
    m_selection = target;
    if (!clip.path.empty()) {
        // A block with no cells is kept where it went but covers nothing, so it takes no
        // part in how the blocks lie.
        const Rect covered = clip.pieces.empty() ? Rect{target.row, target.column, 0, 0} : target;
        // Records the file path, the source sheet's name, this sheet and the rectangle covered.
        book->pasted().push_back({clip.path, clip.sheet, weak_from_this(), covered});
    }
    book->setSaved(false);
}

// ---- Book ----

int Book::activeIndex() const {
    const auto it = std::find(m_sheets.begin(), m_sheets.end(), m_active);
    // 0-based, and 0 when no sheet is active.
    return it == m_sheets.end() ? 0 : static_cast<int>(it - m_sheets.begin());
}

std::shared_ptr<host::Sheet> Book::ActiveSheet() {
    if (m_active == nullptr) {
        throw Failure("The workbook has no active sheet", error::kObjectNotSet);
    }
    return m_active;
}

int Book::SheetsCount() {
    return static_cast<int>(m_sheets.size());
}

std::shared_ptr<host::Sheet> Book::Sheets(int index) {
    if (index < 1 || index > SheetsCount()) {
        throw Failure("Subscript out of range: the workbook has no sheet " + std::to_string(index),
                      error::kSubscriptOutOfRange);
    }
    return m_sheets[static_cast<std::size_t>(index - 1)];
}

std::shared_ptr<host::Sheet> Book::Sheets(const std::string& name) {
    // Names are kept case-folded in a multimap, since sheets can share a folded name.
    const auto [first, last] = m_byName.equal_range(FoldCase(name));
    if (first != last) {
        // The first in tab order, should a name repeat.
        Sheet* found = first->second;
        // With several matches, the tab order decides; the multimap order does not.
        if (std::next(first) != last) {
            for (const auto& sheet : m_sheets) {
                if (std::any_of(first, last,
                                [&](const auto& e) { return e.second == sheet.get(); })) {
                    found = sheet.get();
                    break;
                }
            }
        }
        return found->shared_from_this();
    }
    throw Failure("Subscript out of range: the workbook has no sheet \"" + name + "\"",
                  error::kSubscriptOutOfRange);
}

std::shared_ptr<host::Sheet> Book::SheetsAdd(const std::shared_ptr<host::Sheet>& after) {
    // With no `after`, the new sheet goes last.
    std::size_t position = m_sheets.size();
    if (after != nullptr && !m_sheets.empty() && m_sheets.back().get() == after.get()) {
        position = m_sheets.size();  // after the last sheet, as the import adds them
    } else if (after != nullptr) {
        const auto it = std::find_if(m_sheets.begin(), m_sheets.end(),
                                     [&](const auto& s) { return s.get() == after.get(); });
        if (it == m_sheets.end()) {
            refuse("A sheet can only be added after a sheet of the same workbook");
        }
        position = static_cast<std::size_t>(it - m_sheets.begin()) + 1;
    }
    auto sheet = addSheet(nextSheetName(), position);
    // A sheet added this way becomes active, unlike one added through addSheet while another is
    // active.
    m_active = sheet;
    m_saved = false;
    return sheet;
}

std::shared_ptr<Sheet> Book::addSheet(std::string name, std::size_t position) {
    auto sheet = std::make_shared<Sheet>(weak_from_this(), std::move(name), m_state.lock());
    // `position` is an index into the tab order.
    m_sheets.insert(m_sheets.begin() + static_cast<std::ptrdiff_t>(position), sheet);
    // Registered without a check, so names given here can repeat; Sheets(name) copes with that.
    m_byName.emplace(FoldCase(sheet->name()), sheet.get());
    // Only the first sheet added becomes active by default.
    if (m_active == nullptr) {
        m_active = sheet;
    }
    return sheet;
}

void Book::removeSheet(const Sheet& sheet) {
    const auto it = std::find_if(m_sheets.begin(), m_sheets.end(),
                                 [&](const auto& s) { return s.get() == &sheet; });
    // A sheet not in this book is ignored.
    if (it == m_sheets.end()) {
        return;
    }
    const std::size_t index = static_cast<std::size_t>(it - m_sheets.begin());
    const bool wasActive = m_active.get() == &sheet;
    // Forgotten under its current name, before erasing, while the reference is still in the list.
    forget(sheet, sheet.name());
    m_sheets.erase(it);
    m_saved = false;
    if (wasActive) {
        // The neighbour that takes the place (or the one before it) becomes active.
        m_active = nullptr;
        for (std::size_t k = 0; k < m_sheets.size(); ++k) {
            // Candidates start at the removed index and wrap: removing the last of A, B, C tries A
            // and then B. Hidden sheets are passed over, and no visible sheet leaves none active.
            const std::size_t candidate = (index + k) % m_sheets.size();
            if (m_sheets[candidate]->visible()) {
                m_active = m_sheets[candidate];
                break;
            }
        }
    }
}

bool Book::nameTaken(const std::string& name, const Sheet* except) const {
    const auto [first, last] = m_byName.equal_range(FoldCase(name));
    // Case-insensitive; `except` lets a sheet keep its own name.
    return std::any_of(first, last, [&](const auto& e) { return e.second != except; });
}

void Book::forget(const Sheet& sheet, const std::string& name) {
    const auto [first, last] = m_byName.equal_range(FoldCase(name));
    // Only the entry for this sheet is erased, so other sheets with the same folded name stay
    // findable.
    for (auto e = first; e != last; ++e) {
        if (e->second == &sheet) {
            m_byName.erase(e);
            return;
        }
    }
}

void Book::renamed(Sheet& sheet, const std::string& before) {
    // Must run after the sheet's name has changed, since it re-registers under sheet.name().
    forget(sheet, before);
    m_byName.emplace(FoldCase(sheet.name()), &sheet);
}

std::string Book::nextSheetName() {
    while (true) {
        // The counter advances on every try and never goes back, so numbers of deleted sheets are
        // not reused.
        std::string name = "Sheet" + std::to_string(m_nextSheetNumber++);
        if (!nameTaken(name, nullptr)) {
            return name;
        }
    }
}

// ---- Instance ----

void Instance::checkRunning() const {
    // Every Instance member except Quit checks this first.
    if (m_quit) {
        throw Failure("The spreadsheet host instance has quit", kInstanceGone);
    }
}

std::string Instance::DefaultProperty() {
    checkRunning();
    return "Microsoft Excel";
}

std::shared_ptr<host::Workbook> Instance::WorkbooksAdd() {
    checkRunning();
    auto book = std::make_shared<Book>("Book" + std::to_string(m_state->nextBookNumber++), m_state);
    // At least one sheet, even when the option asks for none.
    for (int i = 0; i < std::max(1, m_state->options.sheetsInNewWorkbook); ++i) {
        book->addSheet(book->nextSheetName(), book->sheets().size());
    }
    book->setSaved(false);
    // Only files opened from now on count as this workbook's import, for FileRows and the Files
    // sheet.
    book->setFirstOpenRecord(m_state->opened.size());
    m_books.push_back(book);
    return book;
}

int Instance::WorkbooksCount() {
    checkRunning();
    return static_cast<int>(m_books.size());
}

std::shared_ptr<host::Workbook> Instance::Workbooks(int index) {
    checkRunning();
    if (index < 1 || index > WorkbooksCount()) {
        throw Failure("Subscript out of range: there is no workbook " + std::to_string(index),
                      error::kSubscriptOutOfRange);
    }
    return m_books[static_cast<std::size_t>(index - 1)];
}

std::shared_ptr<host::Workbook> Instance::WorkbooksOpen(const std::string& path) {
    checkRunning();
    OpenRecord record{path};
    OpenedSource source;
    try {
        source = m_state->readAhead->open(path, m_state->readSettings(), m_state->options.tick);
    } catch (const Refusal& refusal) {
        record.refusal = refusal.reason;
        m_state->opened.push_back(std::move(record));
        throw;
    } catch (const Failure& failure) {
        record.refusal = failure.description;  // not the file's fault: out of memory …
        m_state->opened.push_back(std::move(record));
        throw;
    }
    std::vector<OpenedSheet>& opened = source.sheets;
    record.opened = true;
    record.detected = std::move(source.readAs);
    record.notes = std::move(source.notes);
    for (const OpenedSheet& part : opened) {
        // Rows add up over the file's sheets; columns take the widest sheet.
        record.rows += part.cells->rows();
        record.columns = std::max(record.columns, part.cells->columns());
    }
    m_state->opened.push_back(std::move(record));
    auto book = std::make_shared<Book>(FileNameOf(path), m_state);
    // The path makes cells copied from this book carry a source path into Paste.
    book->setPath(path);
    for (OpenedSheet& part : opened) {
        auto sheet = book->addSheet(std::move(part.name), book->sheets().size());
        sheet->setHiddenWhenOpened(part.hidden);
        const Rect extent{0, 0, part.cells->rows(), part.cells->columns()};
        if (!extent.empty()) {
            // Each non-empty source sheet becomes one block over its whole store; empty ones get
            // no block.
            sheet->cells().place(extent, {Block{part.cells, 0, 0, extent}});
        }
    }
    // A workbook shows at least one sheet, and its first visible one is active.
    const auto& sheets = book->sheets();
    const auto shown =
        std::find_if(sheets.begin(), sheets.end(), [](const auto& s) { return s->visible(); });
    if (shown == sheets.end() && !sheets.empty()) {
        // When every sheet came hidden, the first is shown again and becomes active.
        sheets.front()->setHiddenWhenOpened(false);
    }
    book->setActive(shown == sheets.end() ? sheets.front() : *shown);
    m_books.push_back(book);
    return book;
}

void Instance::WorkbooksClose() {
    checkRunning();
    // Drops this instance's hold on every workbook it holds.
    m_books.clear();
}

void Instance::SetDisplayAlerts(bool) {
    checkRunning();  // the engine never prompts, so there is nothing to switch
}

void Instance::SetCutCopyMode(bool on) {
    checkRunning();
    if (!on) {
        // The clipboard is in the shared state, so turning it off clears it for every instance of
        // the engine.
        m_state->clipboard.reset();
    }
}

void Instance::SetVisible(bool visible) {
    checkRunning();
    if (visible == m_visible) {
        return;
    }
    m_visible = visible;
    auto& shown = m_state->shown;
    const auto self = shared_from_this();
    if (visible) {
        // The shown list keeps the instance alive while its window is shown; the `show` callback,
        // when set, is called each time it becomes visible.
        shown.push_back(self);
        if (m_state->options.show) {
            m_state->options.show(self);
        }
    } else {
        std::erase(shown, self);
    }
}

void Instance::Quit() {
    // A second Quit does nothing.
    if (m_quit) {
        return;
    }
    m_books.clear();
    m_quit = true;
    m_visible = false;
    std::erase_if(m_state->shown, [this](const auto& i) { return i.get() == this; });
}

// ---- Engine ----

Engine::Engine(EngineOptions options) : m_state(std::make_shared<EngineState>()) {
    m_state->options = std::move(options);
    // The read-ahead runs with the configured number of workers.
    m_state->readAhead = std::make_unique<ReadAhead>(m_state->options.readAheadWorkers);
}

Engine::~Engine() {
    // The read-ahead is given nothing to expect before the state lets go of the shown instances
    // and the clipboard.
    m_state->readAhead->expect({}, {});
    // Shown instances hold the state that holds them: let go of them with the engine.
    m_state->shown.clear();
    m_state->clipboard.reset();
}

std::shared_ptr<host::Application> Engine::CreateInstance() {
    // Every instance made here shares the engine's state, and with it the clipboard and the log of
    // opened files.
    return std::make_shared<Instance>(m_state);
}

std::shared_ptr<host::Application> Engine::AttachRunning() {
    // The windows this host shows are no instance a run could collide with: each run has
    // its own instances and the host's own clipboard. So there is never one to attach to.
    throw Failure("No spreadsheet host is running", kNoHostRunning);
}

void Engine::ExpectFiles(const std::vector<std::string>& paths) {
    try {
        // The paths go with the current read settings; any failure is swallowed.
        m_state->readAhead->expect(paths, m_state->readSettings());
    } catch (const std::exception&) {
        // Only a hint: without it every file is read when it is opened.
    }
}

void Engine::closeWindow(const std::shared_ptr<Instance>& instance) {
    // Closing an instance's window quits it, like a call to Quit.
    instance->Quit();
}

}  // namespace melvantra::sheethost
