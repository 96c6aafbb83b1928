/*
 * Shows the preset list with its search field, previews and applies presets, and lets user presets
 * be selected, renamed, grouped, deleted and exported. Input from the list arrives as a row
 * number, is turned into a change on the controller or on the selection, and comes back to the
 * screen through rebuild(). Dialogs are awaited in coroutines, so the browser may be closed or
 * deleted while one is open. Closing happens once: closed_ is set, the preview ends and closed()
 * is emitted, after which the actions here do nothing. The functions at the end pick a popover or
 * a bottom sheet as host.
 */
#include "ui/presets/preset_browser.h"

#include "base/async.h"
#include "base/signal_wait.h"
#include "kit/icons.h"
#include "kit/overlays.h"
#include "kit/popover.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"
#include "ui/presets/preset_dialogs.h"
#include "ui/presets/preset_manage_bar.h"
#include "ui/presets/preset_thumbnails.h"
#include "ui/presets/preset_transfer.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// ---- PresetSelection -------------------------------------------------------

void PresetSelection::add(const QString& name) {
    // names_ keeps the order in which names were added and set_ answers contains() quickly. Both
    // must hold the same names, so a duplicate is turned away before either is touched.
    if (set_.contains(name)) return;
    set_.insert(name);
    names_.append(name);
}

bool PresetSelection::remove(const QString& name) {
    // The set decides whether there is anything to remove, which saves a search through the list
    // for a name that is not selected. The result tells toggle() and renamePreset() whether the
    // name was selected.
    if (!set_.remove(name)) return false;
    names_.removeOne(name);
    return true;
}

void PresetSelection::toggle(const QString& name) {
    if (!remove(name)) add(name);
}

void PresetSelection::clear() {
    names_.clear();
    set_.clear();
}

void PresetSelection::keepOnly(const QSet<QString>& keep) {
    // Nothing is touched when no name has to go, the usual case on a rebuild. Otherwise the list
    // is filtered in place, keeping its order, and the set is built anew from it: names A, B, C
    // with keep {A, C, D} leave A, C in both, and D is not added.
    if (std::all_of(names_.begin(), names_.end(), [&](const QString& n) { return keep.contains(n); })) return;
    names_.removeIf([&](const QString& n) { return !keep.contains(n); });
    set_ = QSet<QString>(names_.begin(), names_.end());
}

// ---- PresetBrowser ---------------------------------------------------------

namespace {

const QString defaultExportName = QStringLiteral("Kiravo presets.json");

QColor mutedIconColor(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

// The group all of them are in (exactly the same text, maybe none), else "".
QString commonGroup(const std::vector<DevelopPreset>& presets) {
    // Needs at least one preset, since front() of an empty vector is undefined; movePresets()
    // returns before calling this with none. Groups "A", "A" give "A", while "A", "B" give the
    // empty string, the same answer as for presets that are all without a group.
    for (const DevelopPreset& p : presets)
        if (p.group() != presets.front().group()) return {};
    return presets.front().group();
}

// A task that is finished at once. exportSome() hands on another function's task with a plain
// return, so it is no coroutine itself and cannot use co_return for its early exit.
QCoro::Task<> nothing() { co_return; }

QAction* entry(QMenu* menu, const QString& icon, const QString& text, const char* objectName) {
    QAction* action = menu->addAction(glyphIcon(icon, 18, mutedIconColor(menu)), text);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

}  // namespace

PresetBrowser::PresetBrowser(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, bool manage,
                             bool popover, QWidget* parent)
    : QWidget(parent), develop_(develop), developAlive_(&develop), selectedPhoto_(selectedPhoto), manage_(manage),
      popover_(popover), thumbnails_(new PresetThumbnails(this)) {
    // Builds the header, list, hint and manage bar, then connects them. The call to rebuild() has
    // to come last, because it reads the search text and writes to the list, both manage buttons,
    // the hint and the bar, which must all exist by then.
    const AppLocalizations& s = currentStrings();
    setObjectName(QStringLiteral("presetBrowser"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(popover_ ? 12 : 0, popover_ ? 12 : 0, popover_ ? 12 : 0, popover_ ? 10 : 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("presetSearch"));
    search_->setPlaceholderText(s.pick("Search presets", "Voorinstellingen zoeken"));
    search_->setAccessibleName(search_->placeholderText());
    search_->addAction(glyphIcon(QStringLiteral("search"), 18, mutedIconColor(this)), QLineEdit::LeadingPosition);
    QAction* clear = search_->addAction(glyphIcon(QStringLiteral("close"), 18, mutedIconColor(this)),
                                        QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearSearch"));
    clear->setToolTip(s.pick("Clear search", "Zoekopdracht wissen"));
    clear->setVisible(false);
    connect(clear, &QAction::triggered, search_, &QLineEdit::clear);
    header->addWidget(new TypingShortcuts(search_, this), 1);

    manageOn_ = glyphButton(QStringLiteral("checklist"), 15, QStringLiteral("manageOn"), this);
    manageOn_->setToolTip(s.pick("Manage presets", "Voorinstellingen beheren"));
    manageOn_->setAccessibleName(manageOn_->toolTip());
    manageOff_ = new QPushButton(s.pick("Done", "Klaar"), this);
    manageOff_->setObjectName(QStringLiteral("manageOff"));
    manageOff_->setProperty("kind", "text");
    // Inside a QDialog an auto-default button would react to Enter, which in the search field is
    // meant to apply the first match.
    manageOff_->setAutoDefault(false);
    more_ = glyphButton(QStringLiteral("more_vert"), 15, QStringLiteral("presetMore"), this);
    more_->setToolTip(s.pick("More preset options", "Meer opties voor voorinstellingen"));
    more_->setAccessibleName(more_->toolTip());
    header->addWidget(manageOn_);
    header->addWidget(manageOff_);
    header->addWidget(more_);
    column->addLayout(header);

    list_ = new PresetListView(*this, this);
    column->addWidget(list_, 1);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("note"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    bar_ = new PresetManageBar(*this, develop_, this);
    column->addWidget(bar_);

    // The list does not show the hovered preset's preview, which the pointer
    // changes at every row it enters.
    connect(&develop_, &DevelopController::changed, this, [this] {
        // builtRevision_ is stored by rebuild(), so a change signal that leaves the revision as it
        // was costs no new list.
        if (develop_.revision() != builtRevision_) rebuild();
    });
    connect(&selectedPhoto_, &SelectedPhotoNotifier::changed, this, &PresetBrowser::rebuild);
    connect(search_, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        rebuild();
    });
    connect(search_, &QLineEdit::returnPressed, this, &PresetBrowser::onSearchEnter);
    connect(manageOn_, &QToolButton::clicked, this, [this] { setManaging(true); });
    connect(manageOff_, &QPushButton::clicked, this, [this] { setManaging(false); });
    connect(more_, &QToolButton::clicked, this,
            [this] { showMenu(headerMenu(), more_->mapToGlobal(QPoint(0, more_->height()))); });
    connect(list_, &PresetListView::partClicked, this, &PresetBrowser::onPart);
    connect(list_, &PresetListView::previewRow, this, &PresetBrowser::onPreview);
    // A triggered row takes the same path as a click on its body. The empty point does no harm, as
    // onPart() works out the menu position from the row itself.
    connect(list_, &PresetListView::rowTriggered, this,
            [this](int row) { onPart(row, PresetListPart::body, QPoint()); });
    // A finished thumbnail only causes a repaint; painting then asks thumbnail() again and finds
    // the image. update() has several overloads, and qOverload<>() picks the one without
    // arguments.
    connect(thumbnails_, &PresetThumbnails::ready, list_->viewport(), qOverload<>(&QWidget::update));
    rebuild();
}

PresetBrowser::~PresetBrowser() {
    // Closed without its host saying so (the window went): the preview
    // still ends with the browser.
    if (!closed_) {
        // Set before the preview ends and closed() goes out, so that a handler calling back into
        // the browser is stopped by the closed_ checks. The controller may be gone before the
        // browser when a window is torn down, hence the test before it is used.
        closed_ = true;
        if (developAlive_) develop_.setPreview(std::nullopt);
        emit closed();
    }
}

QSize PresetBrowser::sizeHint() const {
    // The sheet takes all the height it may; the popover is given its size.
    return popover_ ? QSize(440, 560) : QSize(600, 1 << 16);
}

void PresetBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus();
}

void PresetBrowser::markClosed() {
    // May be called more than once, for instance by the host's closed signal and by
    // dismissPresetBrowser(); only the first call ends the preview and emits closed(). The flag
    // goes up first, so a change signal raised by setPreview() finds rebuild() already switched
    // off.
    if (closed_) return;
    closed_ = true;
    develop_.setPreview(std::nullopt);
    emit closed();
}

void PresetBrowser::setManaging(bool on) {
    if (closed_ || on == manage_) return;
    manage_ = on;
    // Manage mode previews nothing.
    if (on) develop_.setPreview(std::nullopt);
    rebuild();
}

std::vector<DevelopPreset> PresetBrowser::selectedPresets() const {
    std::vector<DevelopPreset> out;
    // The result follows the order of the library, not the order of selection, and holds user
    // presets only.
    if (selected_.size() == 0) return out;  // without a pass over the library
    for (const DevelopPreset& p : develop_.userPresets())
        if (selected_.contains(p.name())) out.push_back(p);
    return out;
}

void PresetBrowser::rebuild() {
    if (closed_) return;
    // Names that left the library, by a deletion or a rename elsewhere, are dropped before the
    // list and the manage bar are refreshed. Otherwise they would still count as selected, and a
    // later preset of the same name would appear already chosen.
    if (selected_.size() > 0) {
        QSet<QString> names;
        for (const DevelopPreset& p : develop_.userPresets()) names.insert(p.name());
        selected_.keepOnly(names);
    }
    builtRevision_ = develop_.revision();
    list_->presetModel()->setItems(
        buildPresetItems(currentStrings(), develop_, {search_->text(), manage_, &sectionOpenFlags()}));
    manageOn_->setVisible(!manage_);
    manageOff_->setVisible(manage_);
    // Blanks alone in the search are Space pressed for a photo, which the
    // open list takes as typing: it says so where its hint stands.
    const bool onlyBlanks = !search_->text().isEmpty() && search_->text().trimmed().isEmpty();
    const AppLocalizations& s = currentStrings();
    hint_->setText(onlyBlanks ? s.pick("Space takes no photo while the preset list is open: press Esc to close it first.",
                                       "Spatie maakt geen foto zolang de lijst met voorinstellingen open is: druk "
                                       "eerst op Esc om hem te sluiten.")
                              : s.pick("Point at a preset to preview it on the photo, click to apply it.",
                                       "Wijs een voorinstelling aan om hem op de foto te bekijken, klik om hem toe te "
                                       "passen."));
    hint_->setVisible(!manage_ || onlyBlanks);
    bar_->setVisible(manage_);
    if (manage_) bar_->refresh();
    // The selection is not among the inputs of buildPresetItems(); the list asks for it through
    // isSelected() and sectionCheck(). The repaint makes a changed check mark visible even when
    // the items themselves are the same.
    list_->viewport()->update();
    emit rebuilt();
}

// ---- what the list asks ------------------------------------------------------

bool PresetBrowser::isActive(const DevelopPreset& preset) const { return preset.settings() == develop_.settings(); }

bool PresetBrowser::isSelected(const DevelopPreset& preset) const {
    // The selection stores bare names of user presets. Without the first test a standard preset
    // that shares its name with a selected user preset would look selected as well.
    return !preset.isStandard() && selected_.contains(preset.name());
}

bool PresetBrowser::isFavorite(const DevelopPreset& preset) const { return develop_.isFavorite(preset); }

std::optional<Qt::CheckState> PresetBrowser::sectionCheck(const PresetSectionItem& section) const {
    // Standard presets do not count. With two standard and three user presets, of which two are
    // selected, users is 3 and chosen is 2, which gives PartiallyChecked; all three give Checked.
    // A section without user presets has no state at all.
    qsizetype users = 0, chosen = 0;
    for (const DevelopPreset& p : section.presets) {
        if (p.isStandard()) continue;
        ++users;
        if (selected_.contains(p.name())) ++chosen;
    }
    if (users == 0) return std::nullopt;
    return chosen == 0 ? Qt::Unchecked : chosen == users ? Qt::Checked : Qt::PartiallyChecked;
}

bool PresetBrowser::hasPhoto() const { return selectedPhoto_.value().has_value(); }

QImage PresetBrowser::thumbnail(const DevelopPreset& preset, QSize devicePixels) {
    // Without a selected photo there is nothing to render the settings on, so the result is a null
    // image.
    if (!selectedPhoto_.value()) return {};
    // Closed, the popover still fades out for a moment: its rows keep what
    // was rendered, and nothing new is asked for.
    if (closed_) return PresetThumbnails::cached(*selectedPhoto_.value(), preset.settings(), devicePixels);
    return thumbnails_->thumbnail(*selectedPhoto_.value(), preset.settings(), devicePixels);
}

// ---- input -------------------------------------------------------------------

void PresetBrowser::onPart(int row, PresetListPart part, const QPoint& globalPos) {
    Q_UNUSED(globalPos);
    // The row number comes from the list and is checked against the model as it is now, since a
    // rebuild may have shortened it.
    if (closed_ || row < 0 || row >= list_->presetModel()->rowCount()) return;
    // A copy: acting on it rebuilds the list.
    const PresetListItem item = list_->presetModel()->item(row);
    const QRect menuRect = list_->partRect(row, PresetListPart::menu);
    const QPoint menuAt = list_->viewport()->mapToGlobal(menuRect.bottomLeft());
    if (const auto* section = std::get_if<PresetSectionItem>(&item)) {
        // The check mark works on the section's user presets, the menu opens only for a section
        // that stands for a group, and a click on the body folds or unfolds it. A menu click on a
        // section without a group does nothing.
        if (part == PresetListPart::check)
            toggleSectionSelection(*section);
        else if (part == PresetListPart::menu && section->group)
            showMenu(groupMenu(*section), menuAt);
        else if (part == PresetListPart::body)
            toggleSection(*section);
        return;
    }
    const auto* presetRow = std::get_if<PresetRowItem>(&item);
    if (!presetRow) return;
    const DevelopPreset& preset = presetRow->preset;
    switch (part) {
    // The body applies the preset in normal mode and selects it in manage mode. Standard presets
    // cannot be selected, so there the click has no effect.
    case PresetListPart::body:
        if (!manage_)
            applyPreset(preset);
        else if (!preset.isStandard())
            toggleSelected(preset);
        break;
    case PresetListPart::check:
        if (manage_ && !preset.isStandard()) toggleSelected(preset);
        break;
    case PresetListPart::favorite: develop_.toggleFavorite(preset); break;
    case PresetListPart::menu: showMenu(presetMenu(preset), menuAt); break;
    case PresetListPart::none: break;
    }
}

void PresetBrowser::onPreview(std::optional<int> row) {
    if (closed_ || manage_) return;
    // No row means the pointer has left the presets, and the photo returns to its own settings. A
    // section row is not a preset and sets no preview.
    if (!row) {
        develop_.setPreview(std::nullopt);
        return;
    }
    if (*row < 0 || *row >= list_->presetModel()->rowCount()) return;
    if (const auto* presetRow = std::get_if<PresetRowItem>(&list_->presetModel()->item(*row)))
        develop_.setPreview(presetRow->preset.settings());
}

void PresetBrowser::onSearchEnter() {
    if (closed_ || manage_) return;
    const QString query = presetQuery(search_->text());
    if (query.isEmpty()) return;
    // Searches the controller's presets afresh instead of reading the first row of the list, so
    // section rows and closed sections play no part. Enter with an empty query applies nothing.
    const std::vector<DevelopPreset> found = foundPresets(currentStrings(), develop_.presets(), query);
    if (!found.empty()) applyPreset(found.front());
}

// ---- actions -----------------------------------------------------------------

void PresetBrowser::applyPreset(const DevelopPreset& preset) {
    if (closed_) return;
    // The preset is applied before the close request. The request makes the popover dismiss
    // itself, and its closed signal then reaches markClosed(), which ends the preview.
    develop_.apply(preset);
    // The sheet stays open after a tap; the popover has done its job.
    if (popover_) emit closeRequested();
}

void PresetBrowser::toggleSelected(const DevelopPreset& preset) {
    if (closed_ || preset.isStandard()) return;
    selected_.toggle(preset.name());
    rebuild();
}

void PresetBrowser::toggleSection(const PresetSectionItem& section) {
    if (closed_) return;
    // Takes the new state from the item that was clicked, an open section becoming closed and the
    // reverse. The flag has to be written before rebuild(), which passes the flags on to
    // buildPresetItems().
    sectionOpenFlags()[section.key] = !section.open;
    list_->turnChevron(section.key, !section.open);
    rebuild();
}

void PresetBrowser::toggleSectionSelection(const PresetSectionItem& section) {
    if (closed_ || !manage_) return;
    std::vector<QString> users;
    for (const DevelopPreset& p : section.presets)
        if (!p.isStandard()) users.push_back(p.name());
    if (users.empty()) return;
    // Decided once before the loop, because the loop changes the selection it is based on. With A
    // selected out of A, B, C, the first click adds B and C (adding A again does nothing) and the
    // second click removes all three.
    const bool all = std::all_of(users.begin(), users.end(), [this](const QString& n) { return selected_.contains(n); });
    for (const QString& name : users) {
        if (all)
            selected_.remove(name);
        else
            selected_.add(name);
    }
    rebuild();
}

void PresetBrowser::duplicatePreset(const DevelopPreset& preset) {
    if (closed_) return;
    develop_.duplicate(preset);
}

QCoro::Task<> PresetBrowser::renamePreset(DevelopPreset preset) {
    if (closed_ || preset.isStandard()) co_return;
    // After the wait the browser may have been deleted, so from there on members are reached
    // through self only, and self is tested before closed_ is read. The other dialog coroutines
    // keep the same rule. The preset is taken by value so that it lives as long as the coroutine.
    QPointer<PresetBrowser> self = this;
    const QString name = preset.name();
    const QString noGroup;
    const std::optional<DevelopPreset> renaming = preset;
    const std::optional<PresetNameAnswer> answer =
        co_await PresetNameDialog::ask(this, develop_, name, noGroup, renaming);
    if (!answer || !self || self->closed_) co_return;
    // A selected preset stays selected under its new name.
    const bool wasSelected = self->selected_.remove(preset.name());
    // The new name is selected only after the rename. Added earlier, it would be thrown out by a
    // rebuild that runs while the library still lacks that name.
    self->develop_.rename(preset, answer->name);
    if (wasSelected) {
        self->selected_.add(answer->name);
        self->rebuild();
    }
}

QCoro::Task<> PresetBrowser::movePresets(std::vector<DevelopPreset> presets) {
    if (closed_ || presets.empty()) co_return;
    QPointer<PresetBrowser> self = this;
    // The dialog starts with the group the presets share, or with an empty field when they come
    // from different groups.
    const QString initial = commonGroup(presets);
    const AppLocalizations& s = currentStrings();
    const QString title = movePresetsTitle(s, qsizetype(presets.size()));
    const QString action = s.pick("Move", "Verplaatsen");
    const std::optional<QString> answer = co_await GroupDialog::ask(this, develop_, title, action, initial, true);
    if (!answer || !self || self->closed_) co_return;
    // An empty answer takes the presets out of every group.
    self->develop_.moveToGroup(presets, *answer);
}

QCoro::Task<> PresetBrowser::deletePresets(std::vector<DevelopPreset> presets) {
    if (closed_ || presets.empty()) co_return;
    QPointer<PresetBrowser> self = this;
    const bool yes = co_await DeletePresetsDialog::ask(this, presets);
    if (!yes || !self || self->closed_) co_return;
    self->develop_.deleteAll(presets);
    // Names that were not selected are passed over by remove(), so this serves a single preset
    // from the menu as well as a whole selection.
    for (const DevelopPreset& p : presets) self->selected_.remove(p.name());
    self->rebuild();
}

QCoro::Task<> PresetBrowser::renameGroup(QString group) {
    if (closed_) co_return;
    QPointer<PresetBrowser> self = this;
    const AppLocalizations& s = currentStrings();
    const QString title = s.pick("Rename group", "Groep hernoemen");
    const QString action = s.pick("Rename", "Hernoemen");
    const std::optional<QString> answer = co_await GroupDialog::ask(this, develop_, title, action, group, false);
    // A blank answer ends the rename, unlike in movePresets(), where an empty group name is a
    // valid choice.
    if (!answer || answer->trimmed().isEmpty() || !self || self->closed_) co_return;
    // The section keeps its open or closed state under the new name.
    SectionOpenFlags& flags = sectionOpenFlags();
    const QString oldKey = PresetSectionKey::group(group);
    // The flag moves before the group is renamed, so a rebuild set off by the rename already finds
    // it under the new key. A section without a stored flag has nothing to carry over.
    if (flags.contains(oldKey)) flags.insert(PresetSectionKey::group(answer->trimmed()), flags.take(oldKey));
    self->develop_.renameGroup(group, *answer);
}

QCoro::Task<> PresetBrowser::exportSome(std::vector<DevelopPreset> presets, QString fileName) {
    if (closed_) return nothing();
    return exportPresets(this, std::move(presets), std::move(fileName));
}

// ---- menus -------------------------------------------------------------------

void PresetBrowser::later(std::function<void()> action) {
    // Queued to the browser: a browser deleted by then drops it.
    QMetaObject::invokeMethod(
        this,
        [this, action = std::move(action)] {
            // Tested when the queued call runs, not when the entry was chosen, as the browser can
            // close in between. Queuing also lets the menu's signal handler return before a dialog
            // opens.
            if (!closed_) action();
        },
        Qt::QueuedConnection);
}

// popup() returns at once, so the menu outlives the item it was made from. That is why the menu
// actions capture presets and groups by value. WA_DeleteOnClose frees each menu, and a new one is
// built for the next opening.
void PresetBrowser::showMenu(QMenu* menu, const QPoint& globalPos) { menu->popup(globalPos); }

QMenu* PresetBrowser::presetMenu(const DevelopPreset& preset) {
    const AppLocalizations& s = currentStrings();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("presetMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool mine = !preset.isStandard();
    if (mine)
        connect(entry(menu, QStringLiteral("edit"), s.pick("Rename…", "Naam wijzigen…"), "rename"), &QAction::triggered,
                this, [this, preset] { later([this, preset] { async::fireAndForget(renamePreset(preset), "rename preset"); }); });
    connect(entry(menu, QStringLiteral("content_copy"), s.pick("Duplicate", "Dupliceren"), "duplicate"),
            &QAction::triggered, this, [this, preset] { later([this, preset] { duplicatePreset(preset); }); });
    // A standard preset can only be duplicated; what follows changes or exports the user's own
    // presets.
    if (!mine) return menu;
    connect(entry(menu, QStringLiteral("drive_file_move"), s.pick("Move to group…", "Naar groep verplaatsen…"), "move"),
            &QAction::triggered, this,
            [this, preset] { later([this, preset] { async::fireAndForget(movePresets({preset}), "move presets"); }); });
    connect(entry(menu, QStringLiteral("save"), s.pick("Export…", "Exporteren…"), "export"), &QAction::triggered, this,
            [this, preset] {
                later([this, preset] {
                    async::fireAndForget(exportSome({preset}, preset.name() + QStringLiteral(".json")), "export preset");
                });
            });
    menu->addSeparator();
    connect(entry(menu, QStringLiteral("delete"), s.pick("Delete", "Verwijderen"), "delete"), &QAction::triggered, this,
            [this, preset] { later([this, preset] { async::fireAndForget(deletePresets({preset}), "delete preset"); }); });
    return menu;
}

QMenu* PresetBrowser::groupMenu(const PresetSectionItem& section) {
    const AppLocalizations& s = currentStrings();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("groupMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString group = section.group.value_or(QString());
    const std::vector<DevelopPreset> presets = section.presets;
    connect(entry(menu, QStringLiteral("edit"), s.pick("Rename group…", "Groep hernoemen…"), "renameGroup"),
            &QAction::triggered, this,
            [this, group] { later([this, group] { async::fireAndForget(renameGroup(group), "rename group"); }); });
    connect(entry(menu, QStringLiteral("save"), s.pick("Export…", "Exporteren…"), "export"), &QAction::triggered, this,
            [this, group, presets] {
                later([this, group, presets] {
                    async::fireAndForget(exportSome(presets, group + QStringLiteral(".json")), "export group");
                });
            });
    connect(entry(menu, QStringLiteral("delete"), s.pick("Delete", "Verwijderen"), "delete"), &QAction::triggered, this,
            [this, presets] { later([this, presets] { async::fireAndForget(deletePresets(presets), "delete group"); }); });
    return menu;
}

QMenu* PresetBrowser::headerMenu() {
    const AppLocalizations& s = currentStrings();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("browserMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(entry(menu, QStringLiteral("file_open"), s.pick("Import presets…", "Voorinstellingen importeren…"), "import"),
            &QAction::triggered, this, [this] {
                later([this] { async::fireAndForget(importPresets(this, develop_), "import presets"); });
            });
    connect(entry(menu, QStringLiteral("save_alt"), s.pick("Export presets…", "Voorinstellingen exporteren…"), "exportAll"),
            &QAction::triggered, this, [this] {
                // The library is read when the action runs, not when the menu is built, so the
                // export holds the user presets as they are at that moment.
                later([this] { async::fireAndForget(exportSome(develop_.userPresets(), defaultExportName), "export presets"); });
            });
    menu->addSeparator();
    QAction* standard = menu->addAction(s.pick("Show standard presets", "Standaardvoorinstellingen tonen"));
    standard->setObjectName(QStringLiteral("showStandard"));
    standard->setCheckable(true);
    // The entry says "show" while the controller stores "hide", so the check mark is the reverse
    // of the stored flag. The action flips the controller's value and does not read the entry's
    // own checked state.
    standard->setChecked(!develop_.hideStandard());
    connect(standard, &QAction::triggered, this,
            [this] { later([this] { develop_.setHideStandard(!develop_.hideStandard()); }); });
    return menu;
}

// ---- opening -------------------------------------------------------------------

PresetBrowser* openPresetBrowser(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto,
                                 bool manage) {
    QWidget* window = context->window();
    // A window 600 pixels wide gets the popover, one of 599 the bottom sheet. The browser is told
    // which it is in, as that sets its margins, its size and whether applying a preset closes it.
    if (window->width() >= 600) {
        auto* browser = new PresetBrowser(develop, selectedPhoto, manage, true);
        Popover* popover = Popover::open(context, browser);
        // Connected for the popover only, since applyPreset() emits closeRequested() in no other
        // case. Either host's closed signal must reach markClosed(), or the preview would stay on
        // until the browser is deleted.
        QObject::connect(browser, &PresetBrowser::closeRequested, popover, &Popover::dismiss);
        QObject::connect(popover, &Popover::closed, browser, &PresetBrowser::markClosed);
        browser->searchField()->setFocus();
        return browser;
    }
    auto* browser = new PresetBrowser(develop, selectedPhoto, manage, false);
    BottomSheet::Options options;
    options.maxWidth = 640;
    options.maxHeightFraction = 0.75;
    options.barrierOpacity = 0.26;
    BottomSheet* sheet = BottomSheet::open(window, browser, options);
    QObject::connect(sheet, &BottomSheet::closed, browser, &PresetBrowser::markClosed);
    browser->searchField()->setFocus();
    return browser;
}

void dismissPresetBrowser(PresetBrowser* browser) {
    // Climbs from the browser through its parents to the nearest host and lets that one close,
    // which leads back to markClosed() through the closed signal. A browser without a host is
    // marked closed directly.
    for (QObject* o = browser; o; o = o->parent()) {
        if (auto* popover = qobject_cast<Popover*>(o)) return popover->dismiss();
        if (auto* sheet = qobject_cast<BottomSheet*>(o)) return sheet->dismiss();
    }
    browser->markClosed();
}

QCoro::Task<> showPresetBrowser(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto,
                                bool manage) {
    QPointer<PresetBrowser> browser = openPresetBrowser(context, develop, selectedPhoto, manage);
    // Also ends when the browser is deleted without closing (its window went).
    if (browser && !browser->isClosed()) co_await async::signalOrDestroyed(browser.data(), &PresetBrowser::closed);
}
