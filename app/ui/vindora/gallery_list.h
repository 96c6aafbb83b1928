// The gallery picker's list as Qt model/view: the account's galleries whose
// name holds the search text, in a model, painted row by row by a delegate
// in the look of an outlined button (icon, name, details). Only the rows on
// screen are painted and every row has the same height, so a list of
// twenty thousand galleries opens and filters like a short one.
#pragma once

#include "vindora/vindora_api.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

class QLabel;

class GalleryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DetailsRole = Qt::UserRole + 1, ChosenRole };

    using QAbstractListModel::QAbstractListModel;

    // Takes the controller's list; an equal one changes nothing. Returns
    // whether the rows were made anew.
    bool setGalleries(const std::vector<VindoraGallery>& galleries);
    // The galleries whose lower-cased name contains the lower-cased text
    // (not trimmed: a space typed is a space searched for), in list order.
    void setQuery(const QString& search);
    // The gallery marked as chosen (none: no row is).
    void setChosen(const std::optional<QString>& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display and accessible text: the name, as plain text; DetailsRole and
    // the accessible description: the one-line details; ChosenRole: bool.
    QVariant data(const QModelIndex& index, int role) const override;
    const VindoraGallery& gallery(int row) const { return all_[size_t(shown_[size_t(row)])]; }

private:
    void filter();

    std::vector<VindoraGallery> all_;
    // all_'s names lower-cased once, not at every key typed.
    std::vector<QString> lowerNames_;
    // Positions in all_ of the rows shown.
    std::vector<int> shown_;
    QString query_;
    std::optional<QString> chosen_;
};

// The row's sizes, in logical pixels: a row and the gap below it.
namespace GalleryListMetrics {
inline constexpr int rowHeight = 52;
inline constexpr int gap = 6;
}  // namespace GalleryListMetrics

class GalleryListView : public QListView {
    Q_OBJECT
public:
    explicit GalleryListView(QWidget* parent = nullptr);
    GalleryListModel* galleryModel() const { return model_; }
    // Where the row is, without the gap below it (viewport coordinates).
    QRect rowRect(int row) const;
    // The row the left button went down on, while it is held.
    bool isPressed(const QModelIndex& index) const;

signals:
    // A click on a row, or Enter or Space on the keyboard's row.
    void chosen(const VindoraGallery& gallery);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GalleryListModel* model_;
    QPersistentModelIndex pressed_;
};
