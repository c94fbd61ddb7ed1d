/*
 * Presents a FileList as a Qt table whose column 0 shows each entry's text, and relays the list's
 * change notifications as the model's begin and end pairs. The list counts positions from 1 and
 * the model counts rows from 0, so every position is shifted by one.
 */
#include "shell/filelistmodel.h"

#include "platform/qtplatform.h"

namespace melvantra {

FileListModel::FileListModel(FileList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list) {
    // Registered for the model's lifetime and cleared in the destructor, so the list stops calling
    // into a destroyed model.
    m_list.setObserver(this);
}

FileListModel::~FileListModel() {
    m_list.setObserver(nullptr);
}

void FileListModel::addColumn(const QString& header) {
    beginInsertColumns({}, int(m_headers.size()), int(m_headers.size()));
    m_headers << header;
    endInsertColumns();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_list.count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // Only column 0 has data; display and tooltip both show the entry's text, so any extra header
    // columns stay blank.
    if (!index.isValid() || index.column() != 0 ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    return ToQString(m_list.text(index.row() + 1));
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size()) {
        return m_headers[section];
    }
    return {};
}

void FileListModel::aboutToInsert(int first, int count) {
    // List positions 3 and 4 (first 3, count 2) become model rows 2 to 3; the matching inserted()
    // must follow once the list has changed.
    beginInsertRows({}, first - 1, first + count - 2);
}
void FileListModel::inserted() {
    endInsertRows();
}
void FileListModel::aboutToRemove(int position) {
    beginRemoveRows({}, position - 1, position - 1);
}
void FileListModel::removed() {
    endRemoveRows();
}
void FileListModel::aboutToReset() {
    beginResetModel();
}
void FileListModel::reset() {
    endResetModel();
}
void FileListModel::textChanged(int position) {
    const QModelIndex changed = index(position - 1, 0);
    emit dataChanged(changed, changed);
}
void FileListModel::selectionChanged(int position) {
    emit selectionMoved(position);
}

}  // namespace melvantra
