// The row at the top of the develop panel: the preset field, a reset button,
// a save button and a menu with the preset browser, import, export and the
// deletion of the active user preset. It keeps nothing of its own: the
// active preset and whether the look is the default are read from the
// controller whenever it changes.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class ElidedLabel;
class MaterialIcon;
class PresetField;
class QToolButton;

// One entry of the preset menu: icon and title, and an optional one-line
// subtitle cut with an ellipsis; 48 pixels high.
class PresetMenuEntry : public QAbstractButton {
    Q_OBJECT
public:
    PresetMenuEntry(const QString& icon, const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);
    QString subtitle() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ElidedLabel* subtitle_ = nullptr;
};

// The menu under the preset bar's three dots: a popup that closes on a
// click outside or Esc. Choosing an entry closes the menu first and then runs
// its action.
class PresetMenu : public QFrame {
    Q_OBJECT
public:
    explicit PresetMenu(QWidget* parent);
    PresetMenuEntry* addEntry(const QString& icon, const QString& title, std::function<void()> action,
                              const QString& subtitle = {});
    void addDivider();
    const std::vector<PresetMenuEntry*>& entries() const { return entries_; }
    // Shows the menu below `anchor`, its right edge on the anchor's, kept on
    // the screen.
    void popUnder(QWidget* anchor);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<PresetMenuEntry*> entries_;
};

class PresetBar : public QWidget {
    Q_OBJECT
public:
    PresetBar(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, std::function<void()> onSaveAs,
              std::function<void(const DevelopPreset&)> onDelete, QWidget* parent = nullptr);

    PresetField* field() const { return field_; }
    QToolButton* resetButton() const { return reset_; }
    QToolButton* saveButton() const { return save_; }
    QToolButton* menuButton() const { return more_; }
    // The menu as the controller stands now, shown under the menu button.
    PresetMenu* openMenu();

private:
    void refresh();

    DevelopController& develop_;
    SelectedPhotoNotifier& selectedPhoto_;
    std::function<void()> onSaveAs_;
    std::function<void(const DevelopPreset&)> onDelete_;
    PresetField* field_;
    QToolButton* reset_;
    QToolButton* save_;
    QToolButton* more_;
    QPointer<PresetMenu> menu_;
};
