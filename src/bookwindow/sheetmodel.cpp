/*
 * Table model over one sheet's cells. setSheet swaps the sheet and its grid size inside a model
 * reset. Row and column counts come from that grid size, not from the cells, and data looks each
 * cell up only when a view asks for it. Roles serve the shown text, a tooltip, the raw number and
 * whether the format is General. BlockAsTabSeparated joins cellText over a block into clipboard
 * text.
 */
#include "bookwindow/sheetmodel.h"

#include "cells/address.h"
#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "sheethost/workbooksave.h"

namespace melvantra::bookwindow {

void SheetModel::setSheet(std::shared_ptr<Sheet> sheet, GridSize grid) {
    // The reset makes attached views drop every index into the previous sheet before the pointer
    // changes.
    beginResetModel();
    m_sheet = std::move(sheet);
    m_grid = grid;
    endResetModel();
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    // With no sheet the model is empty; a valid parent also gives 0, keeping the table flat.
    return parent.isValid() || !m_sheet ? 0 : static_cast<int>(m_grid.rows);
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_sheet ? 0 : static_cast<int>(m_grid.columns);
}

// Reads m_sheet without a check, so a sheet must be set; data checks this before calling it.
QString SheetModel::cellText(int row, int column) const {
    const std::string shown = CellAsShown(m_sheet->cells(), row, column);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString SheetModel::cellContent(int row, int column) const {
    const SheetCells& cells = m_sheet->cells();
    // Only number cells get content that differs from their shown text.
    if (cells.type(row, column) != CellType::Number) {
        return cellText(row, column);
    }
    const double value = cells.number(row, column);
    const std::string& code = cells.formatCode(row, column);
    std::string content;
    if (IsDateTimeFormat(code)) {
        content = IsoDateTime(value, code);
    } else if (code.find('%') != std::string::npos) {
        content = GeneralText(value, 2) + "%";
    } else {
        content = GeneralText(value);
    }
    return QString::fromStdString(content);
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_sheet) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return cellText(index.row(), index.column());
        case Qt::ToolTipRole: {
            const QString text = cellText(index.row(), index.column());
            // Only text longer than 40 characters or spanning lines gets a tooltip; for shorter
            // cells the view shows none.
            return text.size() > 40 || text.contains(QLatin1Char('\n')) ? text : QVariant();
        }
        case kNumberRole:
        case kGeneralRole: {
            const SheetCells& cells = m_sheet->cells();
            if (cells.type(index.row(), index.column()) != CellType::Number) {
                return {};
            }
            if (role == kGeneralRole) {
                // An exact, case-sensitive comparison with "General".
                return cells.formatCode(index.row(), index.column()) == "General";
            }
            return cells.number(index.row(), index.column());
        }
        case Qt::TextAlignmentRole:
            // Every cell type other than Text, numbers included, is aligned right.
            return m_sheet->cells().type(index.row(), index.column()) != CellType::Text
                       ? int(Qt::AlignRight | Qt::AlignTop)
                       : int(Qt::AlignLeft | Qt::AlignTop);
        default:
            return {};
    }
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::TextAlignmentRole) {
        return int(Qt::AlignCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // Columns are labelled by ColumnLetters; rows are numbered from 1, so section 0 shows "1".
    return orientation == Qt::Horizontal ? QString::fromStdString(ColumnLetters(section))
                                         : QString::number(section + 1);
}

// The bounds are inclusive, and every row ends with a newline, the last one included. Text holding
// a tab, a newline or a quote is wrapped in quotes with inner quotes doubled: a"b becomes "a""b".
// When top is greater than bottom the result is empty.
QString BlockAsTabSeparated(const SheetModel& model, int top, int left, int bottom, int right) {
    QString out;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            QString text = model.cellText(r, c);
            if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n')) ||
                text.contains(QLatin1Char('"'))) {
                text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                       QLatin1Char('"');
            }
            out += text;
            out += c < right ? QLatin1Char('\t') : QLatin1Char('\n');
        }
    }
    return out;
}

}  // namespace melvantra::bookwindow
