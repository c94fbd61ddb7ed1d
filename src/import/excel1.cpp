#include "import/excel1.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>

#include "platform/pathtext.h"
#include "platform/unicodetext.h"

namespace melvantra {
namespace {

constexpr std::array<const char*, 3> kDefaultNames = {"Sheet1", "Sheet2", "Sheet3"};
constexpr std::array<const char*, 3> kTempNames = {"Temp Sheet xx1", "Temp Sheet xx2",
                                                   "Temp Sheet xx3"};

template <class Step>
void skippingFailure(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
        // Each step of these routines stands alone: a failing one is skipped.
    }
}

}  // namespace

bool WarnIfExcelOpen(host::Host& host, Dialogs& dialogs) {
    if (!IsExcelRunning(host)) {
        return false;
    }
    const MessageAnswer answer =
        dialogs.message({kHostRunningQuestion, MessageButtons::YesNo, MessageIcon::None, ""});
    return answer != MessageAnswer::Yes;
}

bool IsExcelRunning(host::Host& host) {
    try {
        const auto running = host.AttachRunning();
        return running != nullptr && running->DefaultProperty() == "Microsoft Excel";
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<host::Application> OpenInNewExcel(host::Host& host, const std::string& path) {
    auto instance = host.CreateInstance();
    if (instance == nullptr) {
        throw Failure("The spreadsheet host could not be started", error::kObjectRequired);
    }
    try {
        instance->WorkbooksOpen(path);
    } catch (const std::bad_alloc&) {
        throw Failure("Out of memory while opening \"" + path + "\"", error::kOutOfMemory);
    }
    return instance;
}

bool SheetHasNoRows(host::Workbook& workbook) {
    try {
        static_cast<void>(workbook.ActiveSheet()->RowsCount());
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

std::string CleanSheetName(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    std::copy_if(name.begin(), name.end(), std::back_inserter(clean),
                 [](char c) { return c != '[' && c != ']'; });
    return Utf8Prefix(clean, 30);
}

bool SheetNameExists(host::Workbook& workbook, const std::string& name) {
    // The host keeps names unique whatever their case, so only the sheet that answers to the
    // name can bear it exactly: one look-up answers what a pass over every sheet would, and
    // a run of 70,000 sheets does not slow down as it goes.
    std::shared_ptr<host::Sheet> sheet;
    try {
        sheet = workbook.Sheets(name);
    } catch (const Failure& failure) {
        if (failure.number == error::kSubscriptOutOfRange) {
            return false;
        }
        throw;
    }
    return sheet != nullptr && sheet->Name() == name;
}

std::vector<std::shared_ptr<host::Sheet>> MarkDefaultSheets(host::Workbook& workbook) {
    std::vector<std::shared_ptr<host::Sheet>> marked;
    for (std::size_t i = 0; i < kDefaultNames.size(); ++i) {
        skippingFailure([&] {
            auto sheet = workbook.Sheets(kDefaultNames[i]);
            sheet->SetName(kTempNames[i]);
            marked.push_back(std::move(sheet));
        });
    }
    return marked;
}

void DeleteTempSheets(host::Workbook&, const std::vector<std::shared_ptr<host::Sheet>>& marked) {
    // By identity, not by name: a source may be called "Temp Sheet xx2" too.
    for (const auto& sheet : marked) {
        skippingFailure([&] { sheet->Delete(); });
    }
}

std::string FileNameFromPath(std::string_view path) {
    return FileNameOf(path);
}

}  // namespace melvantra
