// The preset browser: the panel in which the user finds, previews and
// applies develop presets and, in manage mode, selects user presets to act
// on. It changes nothing by itself; every change goes through the develop
// controller, the import and the export. On a window 600 or more wide it is
// a popover hanging from the element that opened it, on a narrower one a
// bottom sheet.
//
// The section open flags live for the program run (sectionOpenFlags); the
// search text, the selection and the mode live while the panel is open.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/presets/preset_list.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

class PresetManageBar;
class PresetThumbnails;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

// The names of the selected user presets, in the order they were selected.
class PresetSelection {
public:
    bool contains(const QString& name) const { return set_.contains(name); }
    void add(const QString& name);
    bool remove(const QString& name);
    void toggle(const QString& name);
    void clear();
    // Drops every name that is not one of `keep` (exact names).
    void keepOnly(const QSet<QString>& keep);
    const QStringList& names() const { return names_; }
    qsizetype size() const { return names_.size(); }

private:
    QStringList names_;
    QSet<QString> set_;
};

class PresetBrowser : public QWidget, public PresetListHost {
    Q_OBJECT
public:
    PresetBrowser(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, bool manage, bool popover,
                  QWidget* parent = nullptr);
    ~PresetBrowser() override;

    bool popover() const { return popover_; }
    bool managing() const override { return manage_; }
    void setManaging(bool on);
    QLineEdit* searchField() const { return search_; }
    // The line under the list: the hint, or what Space does while it is open.
    QLabel* hintLine() const { return hint_; }
    PresetListView* list() const { return list_; }
    PresetManageBar* manageBar() const { return bar_; }
    QToolButton* moreButton() const { return more_; }
    PresetSelection& selection() { return selected_; }
    // The selected user presets in stored order.
    std::vector<DevelopPreset> selectedPresets() const;
    PresetThumbnails& thumbnails() const { return *thumbnails_; }

    // Set by its host once it has closed: from then on no row, menu,
    // dialog answer or thumbnail does anything here.
    void markClosed();
    bool isClosed() const { return closed_; }

    // The browser's actions, as rows, menus and the manage bar call them.
    void applyPreset(const DevelopPreset& preset);
    void toggleSelected(const DevelopPreset& preset);
    // The selection was changed from outside the list (the manage bar).
    void selectionChanged() { rebuild(); }
    void toggleSection(const PresetSectionItem& section);
    void toggleSectionSelection(const PresetSectionItem& section);
    void duplicatePreset(const DevelopPreset& preset);
    QCoro::Task<> renamePreset(DevelopPreset preset);
    QCoro::Task<> movePresets(std::vector<DevelopPreset> presets);
    QCoro::Task<> deletePresets(std::vector<DevelopPreset> presets);
    QCoro::Task<> renameGroup(QString group);
    // Completes when the file is written (or the export was cancelled).
    QCoro::Task<> exportSome(std::vector<DevelopPreset> presets, QString fileName);

    // The entries of the row and group menus and the header menu, built as
    // they would be shown (tests choose from them as a user does).
    QMenu* presetMenu(const DevelopPreset& preset);
    QMenu* groupMenu(const PresetSectionItem& section);
    QMenu* headerMenu();

    // What the list draws (PresetListHost).
    bool isActive(const DevelopPreset& preset) const override;
    bool isSelected(const DevelopPreset& preset) const override;
    bool isFavorite(const DevelopPreset& preset) const override;
    std::optional<Qt::CheckState> sectionCheck(const PresetSectionItem& section) const override;
    QImage thumbnail(const DevelopPreset& preset, QSize devicePixels) override;
    bool hasPhoto() const override;

    QSize sizeHint() const override;
    // Its height is what its host gives it, never one that follows the width.
    bool hasHeightForWidth() const override { return false; }

signals:
    // A preset was applied in the popover, which then closes.
    void closeRequested();
    // The host has closed the panel.
    void closed();
    // The list was made anew from the controller.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void onPart(int row, PresetListPart part, const QPoint& globalPos);
    void onPreview(std::optional<int> row);
    void onSearchEnter();
    void showMenu(QMenu* menu, const QPoint& globalPos);
    // Runs an action once the menu that chose it has closed, unless the
    // browser has closed by then.
    void later(std::function<void()> action);


    DevelopController& develop_;
    QPointer<DevelopController> developAlive_;
    SelectedPhotoNotifier& selectedPhoto_;
    bool manage_;
    bool popover_;
    bool closed_ = false;
    // The controller's revision the list was last built from.
    quint64 builtRevision_ = 0;
    PresetSelection selected_;
    QLineEdit* search_;
    QToolButton* manageOn_;
    QPushButton* manageOff_;
    QToolButton* more_;
    PresetListView* list_;
    QLabel* hint_;
    PresetManageBar* bar_;
    PresetThumbnails* thumbnails_;
};

// Opens the browser over the window of `context`: as the popover hanging
// from `context` on a window 600 or more wide, else as the bottom sheet.
// Returns the panel; it emits closed() once, after which the preview is
// none. The panel is deleted by its host some time after closing.
PresetBrowser* openPresetBrowser(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto,
                                 bool manage = false);
// Closes an open browser as a click outside it would.
void dismissPresetBrowser(PresetBrowser* browser);

// The same as openPresetBrowser, completing once the browser has closed.
QCoro::Task<> showPresetBrowser(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto,
                                bool manage = false);
