/*
 * Computes the values of formula cells that arrived without a cached result, using the libixion
 * engine, and writes each value into its cell store, or else leaves the formula's text and a note
 * saying why. Workbook runs five steps in order: it gathers the formula cells, builds the engine's
 * model and parses each formula, loads only the referenced cells, computes in dependency order,
 * and writes back. It also answers CellKinds queries about referenced cells, so ResultKinds can
 * predict what kinds of value a formula may give. Limits on formulas, range cells and links end
 * computing early and leave the rest Skipped.
 */
#include "formulas/computeformulas.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>

#include <ixion/cell.hpp>
#include <ixion/cell_access.hpp>
#include <ixion/config.hpp>
#include <ixion/formula.hpp>
#include <ixion/formula_name_resolver.hpp>
#include <ixion/formula_result.hpp>
#include <ixion/model_context.hpp>

#include "cells/address.h"
#include "formulas/expressiontree.h"
#include "formulas/formulakinds.h"

namespace melvantra::sheethost {
namespace {

// The size of a spreadsheet's grid, 1048576 rows by 16384 columns; the model is made this large,
// and a cell beyond it is not computed.
constexpr long kEngineRows = 1048576;
constexpr long kEngineColumns = 16384;
// Failures past this many get one summary note instead of a note each.
constexpr std::size_t kMostNotes = 100;
constexpr std::uint64_t kMostLinks = 20'000'000;  // between formulas: 80 MB

// Each reason is thrown by value and copied into Entry::why, where its text ends the sentence of a
// note in writeBack.
const NotComputed kUnreadable{
    "cannot be read here (it may refer to another workbook, or to a sheet or name not in it)"};
const NotComputed kDepends{"depends on a cell that is not computed"};
const NotComputed kLoop{"refers to itself through other cells"};
const NotComputed kError{"depends on an error value, which is not computed here"};

// Packs a cell into one number: the sheet in the top 16 bits, the row in the next 32, and the
// column in the low 16, which is wide enough for 16384 columns. Sheet 1, row 2, column 3 gives
// 0x0001000000020003, and a row of 0 gives the key of a whole column.
std::uint64_t key(std::size_t sheet, long row, long column) {
    return (std::uint64_t(sheet) << 48) | (std::uint64_t(row) << 16) | std::uint64_t(column);
}

// Characters as spreadsheets count them: UTF-16 code units.
std::size_t utf16Length(std::string_view text) {
    // A continuation byte (10xxxxxx) adds nothing, a lead byte of 0xF0 or more starts a 4-byte
    // character outside the basic plane, which takes two units, and any other byte adds one; "é"
    // (2 bytes) counts 1 and a 4-byte emoji counts 2.
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// One formula cell to compute, and what became of it.
struct Entry {
    // Points into m_formulas.cells, which the caller holds for the whole life of the Workbook.
    const UncachedFormula* cell = nullptr;
    std::string text;  // its formula as it stands in this cell (a shared one's moved along)
    Expression expression;
    // An entry stays Waiting until it is computed or has failed; Skipped entries are those cut off
    // by a limit, and they are counted rather than noted one by one.
    enum class State { Waiting, Done, Failed, Skipped } state = State::Waiting;
    std::string why;  // when failed
    // The result, when done.
    enum class Result { Number, Text, Logical, DivideByZero } result = Result::Number;
    // For Number this holds the value; for Logical it holds 0 or nonzero.
    double number = 0;
    std::string resultText;
};

// Besides running the steps, the Workbook answers the CellKinds questions that ResultKinds asks
// while a formula is computed: cell() for one referenced cell and range() for a range. Either may
// throw NotComputed or Exhausted, which computeAt catches for that formula.
class Workbook final : public CellKinds {
public:
    Workbook(const UncachedFormulas& formulas,
             const std::vector<std::shared_ptr<CellStore>>& stores, long storeRows,
             const FormulaLimits& limits)
        : m_formulas(formulas), m_stores(stores), m_storeRows(storeRows), m_limits(limits) {}

    void compute(std::vector<std::string>& notes) {
        // gather stays outside the try and writeBack comes after it, so every formula cell gets
        // either a value or its text, whatever the engine does.
        gather();
        try {
            model();
            load();
            calculate();
        } catch (const NotComputed& failure) {
            // A failure that escapes the steps undoes even results that are already Done, while
            // Skipped and Failed entries keep their own reasons.
            failAll(failure.why);
        } catch (const std::exception&) {
            failAll(kUnreadable.why);  // the engine gave up on the workbook
        }
        writeBack(notes);
    }

    Kinds cell(const ixion::abs_address_t& at) override {
        const auto sheet = static_cast<std::size_t>(at.sheet);
        // The cell holds a formula, so its answer comes from what computing that formula gave.
        if (const auto f = m_at.find(key(sheet, at.row, at.column)); f != m_at.end()) {
            const Entry& e = m_entries[f->second];
            if (e.state == Entry::State::Waiting) {
                throw kLoop;  // formulas come in the order they depend on each other
            }
            if (e.state != Entry::State::Done) {
                // A failed or skipped formula passes its failure on to each formula that reads it.
                throw kDepends;
            }
            if (e.result == Entry::Result::DivideByZero) {
                throw kError;
            }
            Kinds k;
            if (e.result == Entry::Result::Text) {
                k.kinds = kText;
                k.known = true;
                k.text = e.resultText;
                // True when every byte is below 0x80.
                k.ascii = std::all_of(k.text.begin(), k.text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            } else {
                k.kinds = e.result == Entry::Result::Logical ? kLogical : kNumber;
                k.valued = true;
                k.number = e.number;
            }
            return k;
        }
        Kinds k;
        long row = 0;
        // A row past the sheet's stores reads as Empty.
        const CellStore* store = storeOf(sheet, at.row, row);
        switch (store == nullptr ? CellType::Empty : store->type(row, at.column)) {
            case CellType::Empty:
                k.kinds = kEmpty;
                k.valued = true;
                break;
            case CellType::Number:
            case CellType::Boolean:
                // One case serves both types: the type is read again to tell them apart, and for a
                // boolean the store's number gives its truth value.
                k.kinds = store->type(row, at.column) == CellType::Number ? kNumber : kLogical;
                k.valued = true;
                k.number = store->number(row, at.column);
                break;
            case CellType::Text:
                k.kinds = kText;
                k.known = true;
                k.text = store->text(row, at.column);
                k.ascii = std::all_of(k.text.begin(), k.text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                break;
            case CellType::Error:
                // A single reference to an error cell is not computed.
                throw kError;
        }
        return k;
    }

    void range(const ixion::abs_range_t& at) override {
        const auto sheet = static_cast<std::size_t>(at.first.sheet);
        // Clamps the range to the cells the sheet's stores hold, so A1:XFD1048576 on a sheet of 3
        // columns and 10 rows counts and checks just 30 cells.
        const long lastColumn = std::min<long>(at.last.column, columnsOf(sheet) - 1);
        const long lastRow = std::min<long>(at.last.row, rowsOf(sheet) - 1);
        if (lastColumn < at.first.column || lastRow < at.first.row) {
            return;
        }
        // The count runs over every range of the whole computation and is never reset, so the
        // limit bounds the total work; passing it stops all computing.
        m_rangeCells += std::uint64_t(lastColumn - at.first.column + 1) *
                        std::uint64_t(lastRow - at.first.row + 1);
        if (m_rangeCells > m_limits.rangeCells) {
            throw Exhausted{};
        }
        for (long column = at.first.column; column <= lastColumn; ++column) {
            // Only columns that have an unsure row need a look.
            const auto unsure = m_unsure.find(key(sheet, 0, column));
            if (unsure == m_unsure.end()) {
                continue;
            }
            // Finds the first unsure row at or below the range's top; if it lies within the range,
            // the range covers a formula that is not computed, a boolean or an error. For A1:A10
            // with an error in A7, the search from row 0 finds row 6, which is at most 9. That row
            // throws kLoop when it holds a formula still Waiting, and kDepends otherwise.
            const auto next = unsure->second.lower_bound(at.first.row);
            if (next != unsure->second.end() && *next <= lastRow) {
                const auto f = m_at.find(key(sheet, *next, column));
                throw f != m_at.end() && m_entries[f->second].state == Entry::State::Waiting
                    ? kLoop
                    : kDepends;
            }
        }
    }

private:
    // Thrown when the range-cell limit or the link limit is passed; it makes the remaining
    // formulas Skipped rather than Failed.
    struct Exhausted {};

    // 1. Which cells hold formulas to compute, each with its text in that cell.
    void gather() {
        m_entries.reserve(m_formulas.cells.size());
        for (const UncachedFormula& cell : m_formulas.cells) {
            Entry& e = m_entries.emplace_back();
            e.cell = &cell;
            e.text = cell.text;
            m_at[key(cell.sheet, cell.row, cell.column)] = m_entries.size() - 1;
            // The first m_limits.formulas cells stay Waiting; with a limit of 1000, the 1001st and
            // later cells are Skipped at once and never parsed.
            if (m_entries.size() > m_limits.formulas) {
                e.state = Entry::State::Skipped;
            }
        }
    }

    // 2. The engine's model: the sheets, and each formula grouped as a spreadsheet groups it.
    void model() {
        // The model gets a full spreadsheet grid, whatever the stores hold.
        m_context =
            std::make_unique<ixion::model_context>(ixion::rc_size_t(kEngineRows, kEngineColumns));
        ixion::config config = m_context->get_config();
        // OpenFormula puts ";" between function arguments and uses the ODF reference syntax;
        // otherwise the separator is "," and references are written as A1.
        const bool odf = m_formulas.syntax == FormulaSyntax::OpenFormula;
        config.sep_function_arg = odf ? ';' : ',';
        m_context->set_config(config);
        // Sheets are appended in order, so the engine's sheet index equals cell.sheet.
        for (const std::string& name : m_formulas.sheetNames) {
            m_context->append_sheet(name);
        }
        m_resolver = ixion::formula_name_resolver::get(
            odf ? ixion::formula_name_resolver_t::odff : ixion::formula_name_resolver_t::excel_a1,
            m_context.get());
        for (Entry& e : m_entries) {
            if (e.state != Entry::State::Waiting) {
                continue;
            }
            // A formula that cannot be prepared fails alone; the others still go into the model.
            try {
                prepare(e);
            } catch (const NotComputed& failure) {
                e.state = Entry::State::Failed;
                e.why = failure.why;
            }
        }
    }

    ixion::abs_address_t origin(std::size_t sheet, long row, long column) const {
        return {static_cast<ixion::sheet_t>(sheet), static_cast<ixion::row_t>(row),
                static_cast<ixion::col_t>(column)};
    }

    ixion::formula_tokens_t parse(const ixion::abs_address_t& at, std::string_view text) {
        try {
            ixion::formula_tokens_t tokens =
                ixion::parse_formula_string(*m_context, at, *m_resolver, text);
            // An empty token list, or one that starts with the engine's error token, means the
            // text was not understood.
            if (tokens.empty() || tokens.front()->get_opcode() == ixion::fop_error) {
                throw kUnreadable;
            }
            return tokens;
        } catch (const NotComputed&) {
            throw;
        } catch (const std::exception&) {
            throw kUnreadable;
        }
    }

    // A shared formula's text in another cell of its group: its relative references moved.
    std::string movedText(const UncachedFormula& cell) {
        // The group's first cell is the one on the same sheet with the same shared index.
        const auto master = std::find_if(
            m_formulas.shared.begin(), m_formulas.shared.end(), [&](const SharedFormula& s) {
                return s.sheet == cell.sheet && s.shared == cell.shared;
            });
        if (master == m_formulas.shared.end()) {
            throw NotComputed{"belongs to a shared formula whose first cell is missing"};
        }
        auto& tokens = m_sharedTokens[static_cast<std::size_t>(master - m_formulas.shared.begin())];
        // The first cell's text is parsed once per group and kept; later cells of the group only
        // print those tokens.
        if (!tokens) {
            tokens = std::make_shared<ixion::formula_tokens_t>(
                parse(origin(master->sheet, master->row, master->column), master->text));
        }
        // Printing the tokens at this cell's address moves the relative references by the offset,
        // so where B1 refers to A1, B3 refers to A3.
        return ixion::print_formula_tokens(*m_context, origin(cell.sheet, cell.row, cell.column),
                                           *m_resolver, *tokens);
    }

    void prepare(Entry& e) {
        const UncachedFormula& cell = *e.cell;
        // Checked first, since the model has no place for such a cell.
        if (cell.row >= kEngineRows || cell.column >= kEngineColumns) {
            throw NotComputed{"lies past the grid of a spreadsheet"};
        }
        // A shared formula's later cells come with no text, so theirs is made from the group's
        // first cell. This runs before the array check, so a cell that fails here still has text
        // for writeBack.
        if (cell.text.empty() && cell.shared >= 0) {
            e.text = movedText(cell);
        }
        if (cell.array) {
            throw NotComputed{"is an array formula, which is not computed here"};
        }
        std::string_view text = e.text;
        if (m_formulas.syntax == FormulaSyntax::OpenFormula) {
            // An OpenFormula text must carry the "of:" namespace: "of:=[.A1]+1" becomes
            // "=[.A1]+1", and then, once the "=" is dropped, "[.A1]+1".
            if (text.substr(0, 3) != "of:") {
                throw kUnreadable;
            }
            text.remove_prefix(3);
        }
        if (!text.empty() && text.front() == '=') {
            text.remove_prefix(1);
        }
        const ixion::abs_address_t at = origin(cell.sheet, cell.row, cell.column);
        // The tokens as written, which GroupTokens turns into the tree that ResultKinds and the
        // column walks use.
        const ixion::formula_tokens_t written = parse(at, text);
        const TokenWords words{
            [&](const ixion::formula_token& token) {
                // The first word prints a token in this cell's syntax; the second looks up a
                // string token in the engine's string table and gives "" when it is missing.
                return ixion::print_formula_token(*m_context, at, *m_resolver, token);
            },
            [&](const ixion::formula_token& token) {
                const std::string* value = m_context->get_string(token.get_uint32());
                return value != nullptr ? *value : std::string();
            }};
        e.expression = GroupTokens(written, at, words);
        std::vector<double> numbers;
        // The tree is written out again with explicit parentheses, and it is this text the engine
        // computes, so operators group as the tree says; Parenthesised also lists the numbers it
        // wrote.
        const std::string grouped =
            Parenthesised(e.expression, m_context->get_config().sep_function_arg, numbers);
        auto store = ixion::formula_tokens_store::create();
        store->get() = parse(at, grouped);
        const std::vector<double> read = NumbersIn(store->get());
        // Reparsing must give back the same numbers in the same order; any difference means the
        // rewrite changed the formula, so it is not computed.
        if (!std::equal(read.begin(), read.end(), numbers.begin(), numbers.end(),
                        [](double a, double b) { return a == b || (a == 0 && b == 0); })) {
            throw NotComputed{"is written in a way that is not computed here"};
        }
        // Only now does the cell get its formula, so a failed formula's cell stays empty in the
        // model, since loadCell passes over formula cells.
        m_context->set_formula_cell(at, store);
    }

    // 3. The cells the formulas refer to, and only those, go into the model.
    void load() {
        // Collects, for each referenced sheet and column, the row spans that formulas refer to.
        std::map<std::pair<std::size_t, long>, std::vector<std::pair<long, long>>> spans;
        for (const Entry& e : m_entries) {
            eachReferencedColumn(e.expression,
                                 [&](std::size_t sheet, long column, long first, long last) {
                                     spans[{sheet, column}].emplace_back(first, last);
                                 });
        }
        for (auto& [place, rows] : spans) {
            // Sorting by first row lets each row be loaded once: spans (0, 9) and (5, 19) load
            // rows 0-9 and then rows 10-19, skipping the overlap.
            std::sort(rows.begin(), rows.end());
            long loadedTo = -1;
            for (const auto& [first, last] : rows) {
                // Rows past the sheet's stores are not loaded.
                const long end = std::min<long>(last, rowsOf(place.first) - 1);
                for (long row = std::max(first, loadedTo + 1); row <= end; ++row) {
                    loadCell(place.first, row, place.second);
                }
                loadedTo = std::max(loadedTo, end);
            }
        }
        // Every formula waits until it is computed: a range over one that is not is unsure.
        for (const Entry& e : m_entries) {
            // A formula cell stays unsure until computeAt clears it.
            unsure(e.cell->sheet, e.cell->row, e.cell->column);
        }
    }

    void unsure(std::size_t sheet, long row, long column) {
        m_unsure[key(sheet, 0, column)].insert(row);
    }

    void loadCell(std::size_t sheet, long row, long column) {
        if (m_at.count(key(sheet, row, column)) != 0) {
            return;  // a formula's cell, whose text stands in the store
        }
        long local = 0;
        const CellStore* store = storeOf(sheet, row, local);
        if (store == nullptr) {
            // A cell outside every store stays empty in the model.
            return;
        }
        const ixion::abs_address_t at = origin(sheet, row, column);
        switch (store->type(local, column)) {
            case CellType::Number:
                m_context->set_numeric_cell(at, store->number(local, column));
                break;
            case CellType::Text:
                m_context->set_string_cell(at, store->text(local, column));
                break;
            case CellType::Boolean:
                m_context->set_boolean_cell(at, store->number(local, column) != 0);
                unsure(sheet, row, column);  // summed by the engine, left out by a spreadsheet
                break;
            case CellType::Error:
                // An error is not loaded at all: cell() throws kError for it, and any range over
                // it is unsure.
                unsure(sheet, row, column);
                break;
            case CellType::Empty:
                break;
        }
    }

    // 4. In the order the formulas depend on each other, each that the engine computes as a
    // spreadsheet does. The order is worked out here, without recursion: libixion's own keeps
    // an index that costs tens of microseconds a formula, and recurses once per link of a
    // chain of formulas (a column of running totals overflows the stack).
    void calculate() {
        std::vector<std::size_t> queue;
        try {
            // Builds the dependency counts and returns the formulas that can be computed at once.
            queue = links();
        } catch (const Exhausted&) {
            m_exhausted = true;  // too many links to follow: none is computed
        }
        // The queue grows as it is read: computing a formula lowers the count of each formula
        // waiting on it, and one that reaches zero joins the end. A formula that fails still
        // releases its dependents, which then fail with kDepends in cell() or range().
        for (std::size_t next = 0; next < queue.size() && !m_exhausted; ++next) {
            const std::size_t i = queue[next];
            computeAt(i);
            for (const std::uint32_t d : m_dependents[i]) {
                if (--m_waitingOn[d] == 0) {
                    queue.push_back(d);
                }
            }
        }
        for (Entry& e : m_entries) {
            // With A1 = B1 and B1 = A1, each waits on the other, so neither is ever queued and
            // both end Failed with kLoop.
            if (e.state == Entry::State::Waiting) {
                // Left over: a loop of references (or what depends on one), or past the bound.
                e.state = m_exhausted ? Entry::State::Skipped : Entry::State::Failed;
                e.why = kLoop.why;
            }
        }
    }

    // Which formulas each waits for: those its references and ranges cover. Returns the
    // formulas that wait for none, in reading order.
    std::vector<std::size_t> links() {
        // Only Waiting formulas are linked: one that has already failed or been skipped holds
        // nothing up, and a formula that reads it fails when it is computed.
        const std::size_t n = m_entries.size();
        m_dependents.assign(n, {});
        m_waitingOn.assign(n, 0);
        // The waiting formulas of each column, by row, to find those a range covers.
        std::unordered_map<std::uint64_t, std::vector<std::pair<long, std::uint32_t>>> columns;
        for (std::size_t i = 0; i < n; ++i) {
            const UncachedFormula& c = *m_entries[i].cell;
            if (m_entries[i].state == Entry::State::Waiting) {
                columns[key(c.sheet, 0, c.column)].emplace_back(c.row, i);
            }
        }
        for (auto& [column, rows] : columns) {
            // Sorted by row so the formulas a range covers can be found by binary search.
            std::sort(rows.begin(), rows.end());
        }
        std::uint64_t count = 0;
        // Each link is counted even when it repeats: a formula that names B2 twice waits on it
        // twice and is released twice, so the counts stay balanced.
        const auto link = [&](std::uint32_t from, std::size_t to) {
            if (++count > kMostLinks) {
                // Past kMostLinks the whole computation is given up, which calculate handles.
                throw Exhausted{};
            }
            m_dependents[from].push_back(static_cast<std::uint32_t>(to));
            ++m_waitingOn[to];
        };
        std::vector<std::size_t> ready;
        for (std::size_t i = 0; i < n; ++i) {
            if (m_entries[i].state != Entry::State::Waiting) {
                continue;
            }
            eachReferencedColumn(m_entries[i].expression, [&](std::size_t sheet, long column,
                                                              long first, long last) {
                const auto found = columns.find(key(sheet, 0, column));
                if (found == columns.end()) {
                    return;
                }
                const auto& rows = found->second;
                // Walks from the first formula at or below the span's top row to the last one
                // within it: A1:A100 over formulas at 0-based rows 4, 49 and 199 links two of
                // them.
                for (auto r = std::lower_bound(rows.begin(), rows.end(),
                                               std::make_pair(first, std::uint32_t(0)));
                     r != rows.end() && r->first <= last; ++r) {
                    // A formula that refers to its own cell links to itself and so never becomes
                    // ready.
                    link(r->second, i);
                }
            });
            if (m_waitingOn[i] == 0) {
                // Ready entries are those, in entry order, that wait on no formula.
                ready.push_back(i);
            }
        }
        return ready;
    }

    void computeAt(std::size_t i) {
        Entry& e = m_entries[i];
        const UncachedFormula& c = *e.cell;
        try {
            computeOne(e, origin(c.sheet, c.row, c.column));
            // A logical or #DIV/0! result stays unsure, as a boolean or error cell loaded from a
            // store does, so ranges over it are not computed.
            if (e.result != Entry::Result::Logical && e.result != Entry::Result::DivideByZero) {
                m_unsure[key(c.sheet, 0, c.column)].erase(c.row);
            }
        } catch (const NotComputed& failure) {
            e.state = Entry::State::Failed;
            e.why = failure.why;
        } catch (const Exhausted&) {
            e.state = Entry::State::Skipped;
            // This ends the loop in calculate, and the formulas still Waiting become Skipped.
            m_exhausted = true;
        }
    }

    void computeOne(Entry& e, const ixion::abs_address_t& at) {
        // Asked first, through cell() and range(), so a reference to a failed cell, an error or a
        // loop throws before the engine runs.
        const unsigned kinds = ResultKinds(e.expression, *this);
        ixion::formula_result result;
        try {
            ixion::formula_cell* formula = m_context->get_formula_cell(at);
            formula->interpret(*m_context, at);
            result = m_context->get_cell_access(at).get_formula_result();
        } catch (const std::exception&) {
            throw NotComputed{"is written in a way that is not computed here"};
        }
        const NotComputed differs{
            "works on values that are not computed here as a spreadsheet does"};
        switch (result.get_type()) {
            case ixion::formula_result::result_type::value: {
                const double value = result.get_value();
                const bool number = (kinds & kNumber) != 0, logical = (kinds & kLogical) != 0;
                // The value must be finite, and the predicted kinds must say number or logical but
                // not both: kNumber | kLogical could be either, so such a formula is not computed.
                if (!std::isfinite(value) || number == logical) {
                    throw differs;
                }
                e.result = logical ? Entry::Result::Logical : Entry::Result::Number;
                e.number = value;
                break;
            }
            case ixion::formula_result::result_type::string:
                // 32767 UTF-16 units is the longest text a spreadsheet cell holds.
                if ((kinds & kText) == 0 || utf16Length(result.get_string()) > 32767) {
                    throw differs;
                }
                e.result = Entry::Result::Text;
                e.resultText = result.get_string();
                break;
            case ixion::formula_result::result_type::error:
                // The engine gives other errors for what it does not compute.
                if (result.get_error() != ixion::formula_error_t::division_by_zero) {
                    throw differs;
                }
                e.result = Entry::Result::DivideByZero;
                break;
            default:
                throw differs;
        }
        e.state = Entry::State::Done;
    }

    void failAll(const std::string& why) {
        for (Entry& e : m_entries) {
            if (e.state == Entry::State::Waiting || e.state == Entry::State::Done) {
                e.state = Entry::State::Failed;
                e.why = why;
            }
        }
    }

    // 5. Each formula's cell gets its result, or its text and a note.
    void writeBack(std::vector<std::string>& notes) {
        // Writes every entry whose cell lies in a store; one outside every store gets neither a
        // value nor a note.
        std::size_t skipped = 0;
        std::size_t noted = 0;
        for (const Entry& e : m_entries) {
            const UncachedFormula& cell = *e.cell;
            long row = 0;
            CellStore* store = storeOf(cell.sheet, cell.row, row);
            if (store == nullptr) {
                continue;
            }
            if (e.state == Entry::State::Done) {
                switch (e.result) {
                    case Entry::Result::Number:
                        // The value keeps the cell's own number format.
                        store->replaceNumber(row, cell.column, e.number, cell.format);
                        break;
                    case Entry::Result::Logical:
                        store->replaceBoolean(row, cell.column, e.number != 0);
                        break;
                    case Entry::Result::Text:
                        // An empty text shows as an empty cell, as the readers take it.
                        e.resultText.empty() ? store->replaceEmpty(row, cell.column)
                                             : store->replaceText(row, cell.column, e.resultText);
                        break;
                    case Entry::Result::DivideByZero:
                        // The error is stored as text marked CellType::Error.
                        store->replaceText(row, cell.column, "#DIV/0!", CellType::Error);
                        break;
                }
                continue;
            }
            if (e.text.empty()) {
                store->replaceEmpty(row, cell.column);  // a shared formula's cell not reached
            } else {
                // The formula's text, as ShownFormula renders it for this syntax.
                store->replaceText(row, cell.column, ShownFormula(m_formulas.syntax, e.text));
            }
            if (e.state == Entry::State::Skipped) {
                ++skipped;
                continue;
            }
            // noted keeps counting past the limit: with 130 failures, 100 get a note each and the
            // summary reports the other 30.
            if (noted++ < kMostNotes) {
                notes.push_back(
                    "the formula in cell " + ColumnLetters(cell.column) +
                    std::to_string(cell.row + 1) + " on the sheet \"" +
                    m_formulas.sheetNames[cell.sheet] + "\" has no computed value and " + e.why +
                    (e.text.empty() ? ": it is left empty" : ": its text was imported"));
            }
        }
        if (noted > kMostNotes) {
            notes.push_back(std::to_string(noted - kMostNotes) +
                            " further formulas have no computed value and were not computed: "
                            "their text was imported");
        }
        if (skipped > 0) {
            notes.push_back(std::to_string(skipped) +
                            " formulas have no computed value and were not computed, as the "
                            "workbook asks for more computing than one file is given: their "
                            "text was imported");
        }
    }

    // Each sheet's stores form a run in m_stores, from firstStore[sheet] up to the next sheet's
    // first store, and each store holds m_storeRows rows; with 1000 rows a store, row 2500 lies in
    // the third store at local row 500.
    CellStore* storeOf(std::size_t sheet, long row, long& local) const {
        if (sheet >= m_formulas.firstStore.size() || row < 0) {
            return nullptr;
        }
        const std::size_t first = m_formulas.firstStore[sheet];
        const std::size_t end = sheet + 1 < m_formulas.firstStore.size()
                                    ? m_formulas.firstStore[sheet + 1]
                                    : m_stores.size();
        const std::size_t index = first + static_cast<std::size_t>(row / m_storeRows);
        if (index >= end) {
            return nullptr;
        }
        local = row % m_storeRows;
        return m_stores[index].get();
    }
    long rowsOf(std::size_t sheet) const {
        if (sheet >= m_formulas.firstStore.size()) {
            return 0;
        }
        const std::size_t first = m_formulas.firstStore[sheet];
        const std::size_t end = sheet + 1 < m_formulas.firstStore.size()
                                    ? m_formulas.firstStore[sheet + 1]
                                    : m_stores.size();
        // All stores but the last are full: three stores of 1000 rows with 200 in the last give
        // 2200 rows, and a sheet with no stores has 0.
        return end > first
                   ? static_cast<long>(end - first - 1) * m_storeRows + m_stores[end - 1]->rows()
                   : 0;
    }
    // Calls `visit(sheet, column, firstRow, lastRow)` for each column that a formula's cell
    // and range references cover, up to the last column its sheet has.
    template <class Visit>
    void eachReferencedColumn(const Expression& expression, Visit&& visit) const {
        // Rows are passed unclamped; load clamps them to the sheet itself.
        for (const ExpressionNode& node : expression.nodes) {
            if (node.what != ExpressionNode::What::Cell &&
                node.what != ExpressionNode::What::Range) {
                continue;
            }
            const auto sheet = static_cast<std::size_t>(node.at.first.sheet);
            // A column past the widest store of the sheet holds nothing, so it is not visited.
            const long last = std::min<long>(node.at.last.column, columnsOf(sheet) - 1);
            for (long column = node.at.first.column; column <= last; ++column) {
                visit(sheet, column, long(node.at.first.row), long(node.at.last.row));
            }
        }
    }

    long columnsOf(std::size_t sheet) const {
        long columns = 0;
        if (sheet < m_formulas.firstStore.size()) {
            const std::size_t end = sheet + 1 < m_formulas.firstStore.size()
                                        ? m_formulas.firstStore[sheet + 1]
                                        : m_stores.size();
            for (std::size_t i = m_formulas.firstStore[sheet]; i < end; ++i) {
                // The widest of the sheet's stores gives the count; an unknown sheet has 0
                // columns.
                columns = std::max(columns, m_stores[i]->columns());
            }
        }
        return columns;
    }

    const UncachedFormulas& m_formulas;
    const std::vector<std::shared_ptr<CellStore>>& m_stores;
    long m_storeRows;
    FormulaLimits m_limits;
    std::vector<Entry> m_entries;
    std::unordered_map<std::uint64_t, std::size_t> m_at;  // cell -> its entry
    // Per sheet and column, the rows a range may not cover yet (a key with row 0).
    std::unordered_map<std::uint64_t, std::set<long>> m_unsure;
    std::unique_ptr<ixion::model_context> m_context;
    std::unique_ptr<ixion::formula_name_resolver> m_resolver;
    // Tokens of each shared group's first cell, keyed by its index in m_formulas.shared and parsed
    // on first use.
    std::map<std::size_t, std::shared_ptr<ixion::formula_tokens_t>> m_sharedTokens;
    std::vector<std::vector<std::uint32_t>> m_dependents;  // the formulas waiting for each
    std::vector<std::uint32_t> m_waitingOn;                // how many each still waits for
    // Range cells counted over the whole computation and checked against m_limits.rangeCells.
    std::uint64_t m_rangeCells = 0;
    // Set when a limit is passed; from then on no formula is computed, and the waiting ones become
    // Skipped.
    bool m_exhausted = false;
};

}  // namespace

void ComputeUncachedFormulas(const UncachedFormulas& formulas,
                             const std::vector<std::shared_ptr<CellStore>>& stores, long storeRows,
                             std::vector<std::string>& notes, const FormulaLimits& limits) {
    if (formulas.cells.empty()) {
        // With no formula cells, no engine model is built.
        return;
    }
    // The Workbook lives only for this call, and its engine model goes with it.
    Workbook(formulas, stores, storeRows, limits).compute(notes);
}

}  // namespace melvantra::sheethost
