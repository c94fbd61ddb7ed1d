#include "sheethost/workbooksave.h"

#include "writers/csvsave.h"
#include "writers/xlsxsave.h"

namespace melvantra::sheethost {

WorkbookToWrite ToWrite(const Book& book) {
    WorkbookToWrite view;
    for (const auto& sheet : book.sheets()) {
        view.sheets.push_back({sheet->name(), !sheet->visible(), &sheet->cells()});
    }
    view.active = static_cast<std::size_t>(book.activeIndex());
    return view;
}

void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress,
              std::time_t created) {
    SaveXlsx(ToWrite(book), path, progress, created);
}

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress, bool bom) {
    SaveCsv(sheet.cells(), path, progress, bom);
}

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

}  // namespace melvantra::sheethost
