#pragma once

#include <memory>
#include <string>
#include <vector>

// The spreadsheet host as the import sees it. It knows nothing of any concrete host; every
// operation raises a Failure with a clear description when it cannot be done (1004 for
// operations the host refuses).
namespace melvantra::host {

class Sheet;

class Range {
public:
    virtual ~Range() = default;
    // Puts the block on the host's clipboard, readable by every instance.
    virtual void Copy() = 0;
    // Makes the block the selection of its sheet (and the sheet its workbook's active one).
    virtual void Select() = 0;
    // The first row and column, 1-based.
    virtual long Row() = 0;
    virtual long Column() = 0;
    virtual long RowsCount() = 0;
    virtual long ColumnsCount() = 0;
};

class Sheet {
public:
    virtual ~Sheet() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual void Select() = 0;
    virtual void Activate() = 0;
    virtual int Index() = 0;
    virtual void Delete() = 0;
    virtual std::string Name() = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual std::unique_ptr<Range> UsedRange() = 0;
    // The grid's size.
    virtual long RowsCount() = 0;
    virtual long ColumnsCount() = 0;
    virtual std::unique_ptr<Range> Cells(long row, long column) = 0;
    virtual std::unique_ptr<Range> RangeAt(const std::string& address) = 0;
    // Pastes the clipboard at the sheet's selection.
    virtual void Paste() = 0;
};

class Workbook {
public:
    virtual ~Workbook() = default;
    virtual std::shared_ptr<Sheet> ActiveSheet() = 0;
    virtual int SheetsCount() = 0;
    virtual std::shared_ptr<Sheet> Sheets(int index) = 0;  // 1-based, tab order
    virtual std::shared_ptr<Sheet> Sheets(const std::string& name) = 0;
    // Adds a worksheet right after `after`; it becomes the active sheet.
    virtual std::shared_ptr<Sheet> SheetsAdd(const std::shared_ptr<Sheet>& after) = 0;
};

class Application {
public:
    virtual ~Application() = default;
    // "Microsoft Excel" for a host the program can drive.
    virtual std::string DefaultProperty() = 0;
    virtual std::shared_ptr<Workbook> WorkbooksAdd() = 0;
    virtual int WorkbooksCount() = 0;
    virtual std::shared_ptr<Workbook> Workbooks(int index) = 0;
    // Opens a file, its text split into cells, as the last workbook.
    virtual std::shared_ptr<Workbook> WorkbooksOpen(const std::string& path) = 0;
    virtual void WorkbooksClose() = 0;
    virtual void SetDisplayAlerts(bool on) = 0;
    virtual void SetCutCopyMode(bool on) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void Quit() = 0;
};

// Creates instances and finds a running one.
class Host {
public:
    virtual ~Host() = default;
    // A new, hidden instance; fails (or gives nothing) when no host can be had.
    virtual std::shared_ptr<Application> CreateInstance() = 0;
    // The running instance; fails when none runs.
    virtual std::shared_ptr<Application> AttachRunning() = 0;
    // The files about to be opened, in the order they will be asked for; an empty list once
    // no more are. Only a hint: a host may start reading them, but any file opened later
    // must come out exactly as it would without it. Never fails.
    virtual void ExpectFiles(const std::vector<std::string>& paths) { static_cast<void>(paths); }
};

}  // namespace melvantra::host
