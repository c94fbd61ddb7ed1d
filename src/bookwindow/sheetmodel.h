#pragma once

#include <QAbstractTableModel>
#include <memory>

#include "bookview/hostnames.h"
#include "sheethost/engine.h"

namespace melvantra::bookwindow {

// The whole grid of one sheet for a table view; cells are looked up as they are painted,
// so a million rows cost nothing until they are scrolled to.
class SheetModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SheetModel)

public:
    explicit SheetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setSheet(std::shared_ptr<Sheet> sheet, GridSize grid);
    const std::shared_ptr<Sheet>& sheet() const { return m_sheet; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text a cell shows ("" when empty).
    QString cellText(int row, int column) const;
    // What a cell holds in full, for the content bar: numbers unrounded, dates and times
    // the ISO way, percentages as percent.
    QString cellContent(int row, int column) const;

    // A number cell's value (a double), for showing it narrower without changing it, and
    // whether its format is General (other formats give "#" marks when too wide).
    static constexpr int kNumberRole = Qt::UserRole + 1;
    static constexpr int kGeneralRole = Qt::UserRole + 2;

private:
    std::shared_ptr<Sheet> m_sheet;
    GridSize m_grid{0, 0};
};

// Tab-separated text of a block of cells, as the desktop clipboard takes it.
QString BlockAsTabSeparated(const SheetModel& model, int top, int left, int bottom, int right);

}  // namespace melvantra::bookwindow
