// A list of photo paths as a Qt item model, for the gallery grid and the
// filmstrip. A new list that only adds photos at either end is announced as
// inserted rows, so a new capture does not reset the view; any other change
// resets it. Either way no thumbnail is decoded again: pictures come from the
// thumbnail cache by path.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

class PhotoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit PhotoListModel(QObject* parent = nullptr);

    const QStringList& paths() const { return paths_; }
    QString path(int row) const { return row >= 0 && row < paths_.size() ? paths_[row] : QString(); }
    void setPaths(const QStringList& paths);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The file name as DisplayRole, the path as PathRole.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList paths_;
};
