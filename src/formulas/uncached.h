#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a reader gathers of the formulas a workbook holds without a computed value: the
// workbook is read whole before any is computed, since formulas refer to other sheets.
namespace melvantra::sheethost {

enum class FormulaSyntax { ExcelA1, OpenFormula };

// A formula cell without a computed value. The reader placed a cell for it already (its text),
// which computing replaces.
struct UncachedFormula {
    std::size_t sheet = 0;  // the workbook's sheet, counted in workbook order
    long row = 0;           // on that sheet, 0-based
    long column = 0;
    std::string text;    // as written, without "="; empty for a shared formula's other cells
    long shared = -1;    // the shared formula (an .xlsx si) a cell without text of its own takes
    bool array = false;  // an array formula or a data table: never computed
    std::uint16_t format = 0;  // the cell's number format in the store that holds it
};

// The first cell of a shared formula, written with its text (with or without a value): the
// group's other cells take its formula, with their relative references moved along.
struct SharedFormula {
    std::size_t sheet = 0;
    long shared = 0;
    long row = 0;
    long column = 0;
    std::string text;
};

struct UncachedFormulas {
    FormulaSyntax syntax = FormulaSyntax::ExcelA1;
    // Every sheet of the workbook in order: its name, and its first store among the opened
    // sheets (a sheet longer than the grid goes on in the stores after it).
    std::vector<std::string> sheetNames;
    std::vector<std::size_t> firstStore;
    std::vector<SharedFormula> shared;
    std::vector<UncachedFormula> cells;

    // What a sheet read again drops of what its first reading gathered.
    struct Sizes {
        std::size_t shared = 0;
        std::size_t cells = 0;
    };
    Sizes sizes() const { return {shared.size(), cells.size()}; }
    void resize(const Sizes& to) {
        shared.resize(to.shared);
        cells.resize(to.cells);
    }
};

// A formula as a cell shows it when it is not computed: "=A1*2" (an OpenDocument formula
// without its "of:" namespace).
inline std::string ShownFormula(FormulaSyntax syntax, const std::string& text) {
    if (syntax == FormulaSyntax::OpenFormula && text.rfind("of:", 0) == 0) {
        return text.substr(3);
    }
    return !text.empty() && text.front() == '=' ? text : "=" + text;
}

}  // namespace melvantra::sheethost
