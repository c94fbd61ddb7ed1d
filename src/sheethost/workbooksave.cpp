/*
 * Adapts a host Book to the writers. ToWrite builds a view that points into the book's sheets, and
 * the save functions forward to the writers' overloads. SoleSheetWithCells and CsvOfWholeBook
 * decide what a single CSV of the whole book can hold.
 */
#include "sheethost/workbooksave.h"

#include "sheethost/combine.h"
#include "writers/xlsxsave.h"

namespace melvantra::sheethost {

WorkbookToWrite ToWrite(const Book& book, const SetWidths& widths) {
    WorkbookToWrite view;
    for (const auto& sheet : book.sheets()) {
        SheetToWrite& s = view.sheets.emplace_back();
        s.name = sheet->name();
        s.hidden = !sheet->visible();
        // The view keeps the address of the sheet's cells, so the book has to outlive it.
        s.cells = &sheet->cells();
        s.headerRow = StartsWithHeaderRow(book, *sheet);
        // Widths are looked up by sheet pointer; a sheet with no entry leaves s.widths as it was
        // constructed.
        if (const auto it = widths.find(sheet.get()); it != widths.end()) {
            s.widths = it->second;
        }
    }
    view.active = static_cast<std::size_t>(book.activeIndex());
    return view;
}

void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress,
              std::time_t created, const SetWidths& widths) {
    SaveXlsx(ToWrite(book, widths), path, progress, created);
}

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress, bool bom) {
    SaveCsv(sheet.cells(), path, progress, bom);
}

const Sheet* SoleSheetWithCells(const Book& book) {
    const Sheet* found = nullptr;
    for (const auto& sheet : book.sheets()) {
        if (!sheet->cells().usedRect().empty()) {
            // A second sheet with cells means that no single sheet holds everything.
            if (found != nullptr) {
                return nullptr;
            }
            found = sheet.get();
        }
    }
    // When no sheet has cells, the first sheet is returned; an empty book gives nullptr.
    return found != nullptr || book.sheets().empty() ? found : book.sheets().front().get();
}

std::vector<CsvPart> CsvOfWholeBook(const Book& book) {
    if (const Sheet* sole = SoleSheetWithCells(book)) {
        return {{&sole->cells(), 0}};
    }
    std::vector<CsvPart> parts;
    for (const ContinuedSheet& s : ContinuedSheets(book)) {
        // A sheet that repeats the header gets 1, so the header appears once in the joined file.
        parts.push_back({&s.sheet->cells(), s.repeatsHeader ? 1 : 0});
    }
    return parts;
}

}  // namespace melvantra::sheethost
