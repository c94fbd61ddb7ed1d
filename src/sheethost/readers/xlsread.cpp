#include "sheethost/readers/xlsread.h"

#include <freexl.h>

#include <chrono>

#include "platform/failure.h"
#include "sheethost/numberformat.h"
#include "sheethost/readers/sheetbuilder.h"

namespace melvantra::sheethost {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Failure("Cannot open \"" + path + "\": " + why, error::kHostRefused);
}

class Handle {
public:
    explicit Handle(const std::string& path) {
        const int result = freexl_open(path.c_str(), &m_handle);
        if (result != FREEXL_OK) {
            if (result == FREEXL_BIFF_WORKBOOK_NOT_FOUND) {
                refuse(path, "it is an OLE2 compound file that holds no workbook");
            }
            refuse(path,
                   "it is a damaged .xls workbook (FreeXL error " + std::to_string(result) + ")");
        }
    }
    ~Handle() { freexl_close(m_handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const void* get() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

}  // namespace

std::vector<OpenedSheet> ReadXls(const std::string& path, const GridSize& grid,
                                 const std::function<void()>& tick) {
    const Handle xls(path);
    unsigned int value = 0;
    if (freexl_get_info(xls.get(), FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
        value != FREEXL_BIFF_PLAIN) {
        refuse(path, "it is encrypted");
    }
    unsigned int count = 0;
    if (freexl_get_info(xls.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        refuse(path, "it holds no sheets");
    }
    std::vector<OpenedSheet> sheets;
    auto lastTick = std::chrono::steady_clock::now();
    for (unsigned int s = 0; s < count && s < 0xFFFF; ++s) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.get(), static_cast<unsigned short>(s), &name) !=
                FREEXL_OK ||
            freexl_select_active_worksheet(xls.get(), static_cast<unsigned short>(s)) !=
                FREEXL_OK) {
            refuse(path, "a sheet of it cannot be read");
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(xls.get(), &rows, &columns);
        SheetBuilder builder(name != nullptr ? name : "Sheet" + std::to_string(s + 1), false, grid,
                             path);
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell{};
                if (freexl_get_cell_value(xls.get(), r, c, &cell) != FREEXL_OK ||
                    cell.type == FREEXL_CELL_NULL) {
                    continue;
                }
                builder.moveTo(static_cast<long>(r), c);
                CellStore& store = builder.store();
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        store.addNumber(cell.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        store.addNumber(cell.value.double_value);
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        double serial = 0;
                        bool hasDate = false, hasTime = false;
                        const std::string text = cell.value.text_value ? cell.value.text_value : "";
                        if (SerialFromIso(text, serial, hasDate, hasTime)) {
                            store.addNumber(
                                serial, builder.format(cell.type == FREEXL_CELL_DATE ? "yyyy-mm-dd"
                                                       : cell.type == FREEXL_CELL_TIME
                                                           ? "hh:mm:ss"
                                                           : "yyyy-mm-dd hh:mm:ss"));
                        } else {
                            store.addText(text);
                        }
                        break;
                    }
                    default:
                        store.addText(cell.value.text_value ? cell.value.text_value : "");
                        break;
                }
            }
            if (tick && (r & 0x3FFF) == 0x3FFF) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastTick > std::chrono::milliseconds(30)) {
                    tick();
                    lastTick = std::chrono::steady_clock::now();
                }
            }
        }
        for (OpenedSheet& part : builder.finish()) {
            sheets.push_back(std::move(part));
        }
    }
    return sheets;
}

}  // namespace melvantra::sheethost
