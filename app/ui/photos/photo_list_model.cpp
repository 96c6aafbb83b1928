/*
 * Compares each new path list with the held one to choose between no signal, an insertion and a
 * reset, swapping the paths between the begin and end calls.
 */
#include "ui/photos/photo_list_model.h"

#include "state/photo_format.h"

#include <algorithm>

PhotoListModel::PhotoListModel(QObject* parent) : QAbstractListModel(parent) {}

void PhotoListModel::setPaths(const QStringList& paths) {
    if (paths == paths_) return;
    const qsizetype old = paths_.size(), added = paths.size() - old;
    // The check on added also keeps std::equal from reading past a shorter list; 3 paths growing
    // to 5 insert rows 3 to 4.
    if (old > 0 && added > 0 && std::equal(paths_.begin(), paths_.end(), paths.begin())) {
        // Captures arrive at the end of the list (or at the front of a grid
        // shown newest first).
        beginInsertRows({}, int(old), int(paths.size() - 1));
        paths_ = paths;
        endInsertRows();
        return;
    }
    // From [a, b] to [c, a, b], added is 1: the old paths match from index 1 and row 0 is
    // inserted.
    if (old > 0 && added > 0 && std::equal(paths_.begin(), paths_.end(), paths.begin() + added)) {
        beginInsertRows({}, 0, int(added - 1));
        paths_ = paths;
        endInsertRows();
        return;
    }
    beginResetModel();
    paths_ = paths;
    endResetModel();
}

// A flat list: no item has child rows.
int PhotoListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(paths_.size()); }

QVariant PhotoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= paths_.size()) return {};
    const QString& p = paths_[index.row()];
    if (role == PathRole) return p;
    if (role == Qt::DisplayRole) return photoFileName(p);
    return {};
}
