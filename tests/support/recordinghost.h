/*
 * Wrappers that pass every host call on to a real host and log the operations that change or query
 * it. Wrapping spreads downward: a wrapped application hands out wrapped workbooks, those hand out
 * wrapped sheets, and sheets hand out wrapped ranges. Every layer therefore logs into the same
 * RecordingHost. Each logged operation first calls note, which appends to log and then runs
 * before. A throw from before keeps the operation out of the inner host, while the log still shows
 * it. Queries such as Index, Row, Column and ColumnsCount pass through without being logged.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import/host.h"

namespace melvantra::testing {

// Wraps a real host and writes down every operation the import asks of it, in order. A
// test can make any operation fail by throwing from `before`.
class RecordingHost final : public host::Host {
public:
    // Keeps only a reference, so inner must outlive this host and every wrapper it hands out.
    explicit RecordingHost(host::Host& inner) : m_inner(inner) {}

    // Entries look like "Workbooks.Open book.xlsx", "Cells(2,3).Copy" or "DisplayAlerts off".
    std::vector<std::string> log;
    std::function<void(const std::string& operation)> before;
    // Gets the unwrapped workbook, so calls made on it inside the hook are not logged.
    std::function<void(host::Workbook& opened)> afterOpen;

    void note(const std::string& operation) {
        log.push_back(operation);
        if (before) {
            before(operation);
        }
    }

    std::shared_ptr<host::Application> CreateInstance() override;
    std::shared_ptr<host::Application> AttachRunning() override;
    // A hint, not an operation the import's order is told by: passed on, not written down.
    void ExpectFiles(const std::vector<std::string>& paths) override { m_inner.ExpectFiles(paths); }

private:
    host::Host& m_inner;
};

namespace recording {

// m_name comes from the sheet that made the range ("UsedRange", "Cells(r,c)" or "Range(address)"),
// and log entries are prefixed with it.
class Range final : public host::Range {
public:
    Range(std::unique_ptr<host::Range> inner, RecordingHost& h, std::string name)
        : m_inner(std::move(inner)), m_h(h), m_name(std::move(name)) {}
    // The comma operator runs note first, so a throw from before skips the inner Copy.
    void Copy() override { m_h.note(m_name + ".Copy"), m_inner->Copy(); }
    void Select() override { m_h.note(m_name + ".Select"), m_inner->Select(); }
    long Row() override { return m_inner->Row(); }
    long Column() override { return m_inner->Column(); }
    long RowsCount() override { return m_inner->RowsCount(); }
    long ColumnsCount() override { return m_inner->ColumnsCount(); }

private:
    std::unique_ptr<host::Range> m_inner;
    RecordingHost& m_h;
    std::string m_name;
};

class Sheet final : public host::Sheet {
public:
    Sheet(std::shared_ptr<host::Sheet> inner, RecordingHost& h)
        : m_inner(std::move(inner)), m_h(h) {}
    // Lets Workbook::SheetsAdd hand the inner host its own sheet and not this wrapper.
    std::shared_ptr<host::Sheet> inner() const { return m_inner; }

    void SetVisible(bool v) override { m_h.note("Sheet.Visible"), m_inner->SetVisible(v); }
    void Select() override { m_h.note("Sheet.Select"), m_inner->Select(); }
    void Activate() override { m_h.note("Sheet.Activate"), m_inner->Activate(); }
    int Index() override { return m_inner->Index(); }
    void Delete() override { m_h.note("Sheet.Delete"), m_inner->Delete(); }
    // Logged even though it only reads, so a test can see when a name was asked for.
    std::string Name() override { return m_h.note("Sheet.Name"), m_inner->Name(); }
    void SetName(const std::string& n) override {
        m_h.note("Sheet.SetName " + n), m_inner->SetName(n);
    }
    std::unique_ptr<host::Range> UsedRange() override {
        return std::make_unique<Range>(m_inner->UsedRange(), m_h, "UsedRange");
    }
    // Logged as "Sheet.Rows"; ColumnsCount is not logged.
    long RowsCount() override { return m_h.note("Sheet.Rows"), m_inner->RowsCount(); }
    long ColumnsCount() override { return m_inner->ColumnsCount(); }
    // Cells(3, 7) gives a range named "Cells(3,7)".
    std::unique_ptr<host::Range> Cells(long r, long c) override {
        return std::make_unique<Range>(
            m_inner->Cells(r, c), m_h,
            "Cells(" + std::to_string(r) + "," + std::to_string(c) + ")");
    }
    std::unique_ptr<host::Range> RangeAt(const std::string& a) override {
        return std::make_unique<Range>(m_inner->RangeAt(a), m_h, "Range(" + a + ")");
    }
    void Paste() override { m_h.note("Sheet.Paste"), m_inner->Paste(); }

private:
    std::shared_ptr<host::Sheet> m_inner;
    RecordingHost& m_h;
};

// Each sheet access builds a new wrapper, so two calls for the same sheet give two different
// wrapper objects around one inner sheet.
class Workbook final : public host::Workbook {
public:
    Workbook(std::shared_ptr<host::Workbook> inner, RecordingHost& h)
        : m_inner(std::move(inner)), m_h(h) {}
    std::shared_ptr<host::Sheet> ActiveSheet() override { return wrap(m_inner->ActiveSheet()); }
    int SheetsCount() override { return m_h.note("Sheets.Count"), m_inner->SheetsCount(); }
    std::shared_ptr<host::Sheet> Sheets(int i) override { return wrap(m_inner->Sheets(i)); }
    std::shared_ptr<host::Sheet> Sheets(const std::string& n) override {
        return wrap(m_inner->Sheets(n));
    }
    // after may be one of these wrappers or a plain sheet. The dynamic_cast unwraps only wrappers
    // from this file, and a null after gives a null cast, so null is passed on unchanged.
    std::shared_ptr<host::Sheet> SheetsAdd(const std::shared_ptr<host::Sheet>& after) override {
        m_h.note("Sheets.Add");
        const auto* wrapped = dynamic_cast<const Sheet*>(after.get());
        return wrap(m_inner->SheetsAdd(wrapped ? wrapped->inner() : after));
    }

private:
    std::shared_ptr<host::Sheet> wrap(std::shared_ptr<host::Sheet> s) {
        return std::make_shared<Sheet>(std::move(s), m_h);
    }
    std::shared_ptr<host::Workbook> m_inner;
    RecordingHost& m_h;
};

class Application final : public host::Application {
public:
    Application(std::shared_ptr<host::Application> inner, RecordingHost& h)
        : m_inner(std::move(inner)), m_h(h) {}
    std::string DefaultProperty() override { return m_inner->DefaultProperty(); }
    std::shared_ptr<host::Workbook> WorkbooksAdd() override {
        m_h.note("Workbooks.Add");
        return std::make_shared<Workbook>(m_inner->WorkbooksAdd(), m_h);
    }
    int WorkbooksCount() override { return m_inner->WorkbooksCount(); }
    std::shared_ptr<host::Workbook> Workbooks(int i) override {
        return std::make_shared<Workbook>(m_inner->Workbooks(i), m_h);
    }
    std::shared_ptr<host::Workbook> WorkbooksOpen(const std::string& path) override {
        // Logs only the part after the last '/'. For "/tmp/a/book.xlsx" that is "book.xlsx", and a
        // path with no '/' gives rfind npos, which plus 1 is 0, so the whole path is kept.
        m_h.note("Workbooks.Open " + path.substr(path.rfind('/') + 1));
        auto opened = m_inner->WorkbooksOpen(path);
        // Runs before wrapping, so a throw here means the caller gets no workbook back.
        if (m_h.afterOpen) {
            m_h.afterOpen(*opened);
        }
        return std::make_shared<Workbook>(opened, m_h);
    }
    void WorkbooksClose() override { m_h.note("Workbooks.Close"), m_inner->WorkbooksClose(); }
    void SetDisplayAlerts(bool on) override {
        m_h.note(on ? "DisplayAlerts on" : "DisplayAlerts off"), m_inner->SetDisplayAlerts(on);
    }
    void SetCutCopyMode(bool on) override {
        // Logs "CutCopyMode off" whatever value is passed.
        m_h.note("CutCopyMode off"), m_inner->SetCutCopyMode(on);
    }
    void SetVisible(bool v) override { m_h.note("Visible"), m_inner->SetVisible(v); }
    void Quit() override { m_h.note("Quit"), m_inner->Quit(); }

private:
    std::shared_ptr<host::Application> m_inner;
    RecordingHost& m_h;
};

}  // namespace recording

// The entry is logged before the inner host is asked, so a throw from before stops the application
// from being created.
inline std::shared_ptr<host::Application> RecordingHost::CreateInstance() {
    note("CreateInstance");
    return std::make_shared<recording::Application>(m_inner.CreateInstance(), *this);
}

inline std::shared_ptr<host::Application> RecordingHost::AttachRunning() {
    note("AttachRunning");
    return std::make_shared<recording::Application>(m_inner.AttachRunning(), *this);
}

}  // namespace melvantra::testing
