// The bar at the bottom of the preset browser in manage mode: select all or
// none, the number selected, and favourite, move, export and delete for the
// selection.
#pragma once

#include <QFrame>

class DevelopController;
class ElidedLabel;
class PresetBrowser;
class QToolButton;

class PresetManageBar : public QFrame {
    Q_OBJECT
public:
    PresetManageBar(PresetBrowser& browser, DevelopController& develop, QWidget* parent = nullptr);
    // Follows the selection and the controller; the browser calls it on
    // every rebuild.
    void refresh();

    // A tri-state box drawn like the rows' ones: clear, mixed or ticked.
    QToolButton* selectAll() const { return all_; }
    Qt::CheckState selectAllState() const { return allState_; }
    QString countText() const;
    QToolButton* favoriteButton() const { return favorite_; }
    QToolButton* moveButton() const { return move_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* deleteButton() const { return delete_; }

private:
    void toggleAll();
    void toggleFavorite();

    PresetBrowser& browser_;
    DevelopController& develop_;
    QToolButton* all_;
    Qt::CheckState allState_ = Qt::Unchecked;
    ElidedLabel* count_;
    QToolButton* favorite_;
    QToolButton* move_;
    QToolButton* export_;
    QToolButton* delete_;
};
