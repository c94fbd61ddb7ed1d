#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "filelist/filelist.h"

namespace melvantra {

// Shows the file list in the list control: one row per item, the columns added at start-up.
// Paths are shown decoded; the list itself keeps their bytes.
class FileListModel final : public QAbstractTableModel, private FileList::Observer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListModel)

public:
    explicit FileListModel(FileList& list, QObject* parent = nullptr);
    ~FileListModel() override;

    void addColumn(const QString& header);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void selectionMoved(int position);

private:
    void aboutToInsert(int first, int count) override;
    void inserted() override;
    void aboutToRemove(int position) override;
    void removed() override;
    void aboutToReset() override;
    void reset() override;
    void textChanged(int position) override;
    void selectionChanged(int position) override;

    FileList& m_list;
    QStringList m_headers;
};

}  // namespace melvantra
