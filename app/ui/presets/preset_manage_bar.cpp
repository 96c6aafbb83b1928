/*
 * Builds a strip of icon buttons that act on the browser's selected presets, and keeps their look
 * in step with that selection. The constructor makes and connects the buttons but leaves the
 * count, ticks and enabled states to refresh(), which recomputes them from the browser's selection
 * and the controller's user presets. Clicks change the selection or the controller, or start one
 * of the browser's tasks; no click handler here touches the widgets, so a change shows only once
 * refresh() runs again.
 */
#include "ui/presets/preset_manage_bar.h"

#include "base/async.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "l10n/app_localizations.h"
#include "ui/presets/preset_browser.h"

#include "kit/theme.h"

#include <QHBoxLayout>
#include <QToolButton>

PresetManageBar::PresetManageBar(PresetBrowser& browser, DevelopController& develop, QWidget* parent)
    : QFrame(parent), browser_(browser), develop_(develop),
      all_(glyphButton(QStringLiteral("check_box_outline_blank"), 16, QStringLiteral("selectAll"), this)),
      count_(new ElidedLabel(QString(), this)) {
    const AppLocalizations& s = currentStrings();
    setObjectName(QStringLiteral("presetManageBar"));
    const ColorScheme& c = currentColorScheme();
    // The surface-container strip; its buttons muted, the primary colour
    // for a ticked box and a filled star, the outline colour when disabled.
    setStyleSheet(QStringLiteral("QFrame#presetManageBar { background: %1; border-radius: 10px; }"
                                 "QToolButton { color: %2; border: none; background: transparent; }"
                                 "QToolButton:hover { background: %3; border-radius: 18px; }"
                                 "QToolButton[lit=\"true\"] { color: %4; }"
                                 "QToolButton:disabled { color: %5; }")
                      .arg(c.surfaceContainer.name(), c.onSurfaceVariant.name(), c.surfaceContainerHighest.name(),
                           c.primary.name(), c.outline.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(4);
    all_->setFixedSize(32, 32);
    row->addWidget(all_);
    count_->setObjectName(QStringLiteral("selectedCount"));
    row->addWidget(count_, 1);
    // Gets no tooltip here, as its wording depends on whether the selection is already favourite;
    // refresh() sets it together with the accessible name.
    favorite_ = glyphButton(QStringLiteral("star_border"), 14, QStringLiteral("barFavorite"), this);
    move_ = glyphButton(QStringLiteral("drive_file_move"), 14, QStringLiteral("barMove"), this);
    move_->setToolTip(s.pick("Move to group…", "Naar groep verplaatsen…"));
    export_ = glyphButton(QStringLiteral("save"), 14, QStringLiteral("barExport"), this);
    export_->setToolTip(s.pick("Export…", "Exporteren…"));
    delete_ = glyphButton(QStringLiteral("delete"), 14, QStringLiteral("barDelete"), this);
    delete_->setToolTip(s.pick("Delete", "Verwijderen"));
    // The accessible names are copied from the tooltips, so those have to be set before this loop.
    for (QToolButton* b : {favorite_, move_, export_, delete_}) {
        b->setFixedSize(36, 36);
        b->setAccessibleName(b->toolTip());
        row->addWidget(b);
    }
    // The check box shows the state the bar computes, not the next state of
    // its own cycle.
    connect(all_, &QToolButton::clicked, this, &PresetManageBar::toggleAll);
    connect(favorite_, &QToolButton::clicked, this, &PresetManageBar::toggleFavorite);
    // The selection is read at the click, not when the connection is made, so the task gets what
    // is selected at that moment.
    connect(move_, &QToolButton::clicked, this,
            [this] { async::fireAndForget(browser_.movePresets(browser_.selectedPresets()), "move presets"); });
    connect(export_, &QToolButton::clicked, this, [this] {
        async::fireAndForget(browser_.exportSome(browser_.selectedPresets(), QStringLiteral("Kiravo presets.json")),
                             "export presets");
    });
    connect(delete_, &QToolButton::clicked, this,
            [this] { async::fireAndForget(browser_.deletePresets(browser_.selectedPresets()), "delete presets"); });
    // Filled by its browser when manage mode shows it: outside manage mode
    // (most openings) counting through a library of thousands was wasted.
}

QString PresetManageBar::countText() const { return count_->text(); }

// With 5 user presets, 2 selected gives a mixed box and "2 selected", 5 selected gives a ticked
// box, and 0 an empty one.
void PresetManageBar::refresh() {
    const AppLocalizations& s = currentStrings();
    const std::vector<DevelopPreset> selection = browser_.selectedPresets();
    const qsizetype users = qsizetype(develop_.userPresets().size());
    const qsizetype n = qsizetype(selection.size());
    // Without user presets 0 == 0 would count as everything selected, hence the first test.
    const bool every = users > 0 && n == users;
    allState_ = n == 0 ? Qt::Unchecked : every ? Qt::Checked : Qt::PartiallyChecked;
    all_->setText(allState_ == Qt::Checked          ? QStringLiteral("check_box")
                  : allState_ == Qt::PartiallyChecked ? QStringLiteral("indeterminate_check_box")
                                                      : QStringLiteral("check_box_outline_blank"));
    // The style sheet picks the colour by this property, and Qt does not re-evaluate such
    // selectors when a property changes, so the button is repolished.
    all_->setProperty("lit", allState_ != Qt::Unchecked);
    repolish(all_);
    all_->setEnabled(users > 0);
    // A mixed box offers "Select all", which matches toggleAll(): it clears only when everything
    // is selected.
    all_->setToolTip(every ? s.pick("Select none", "Niets selecteren") : s.pick("Select all", "Alles selecteren"));
    all_->setAccessibleName(all_->toolTip());
    count_->setText(s.pick(QStringLiteral("%1 selected"), QStringLiteral("%1 geselecteerd")).arg(s.number(n)));

    // all_of is true for an empty range, so without n > 0 the star would be filled with nothing
    // selected.
    const bool allFavorite =
        n > 0 && std::all_of(selection.begin(), selection.end(), [this](const DevelopPreset& p) { return develop_.isFavorite(p); });
    favorite_->setText(allFavorite ? QStringLiteral("star") : QStringLiteral("star_border"));
    favorite_->setToolTip(allFavorite ? s.pick("Remove from favorites", "Uit favorieten verwijderen")
                                      : s.pick("Add to favorites", "Aan favorieten toevoegen"));
    favorite_->setAccessibleName(favorite_->toolTip());
    favorite_->setProperty("lit", allFavorite);
    repolish(favorite_);
    for (QToolButton* b : {favorite_, move_, export_, delete_}) b->setEnabled(n > 0);
}

// Works on preset names in the browser's selection: from empty or mixed it adds every user preset,
// from full it clears.
void PresetManageBar::toggleAll() {
    const qsizetype users = qsizetype(develop_.userPresets().size());
    if (users > 0 && browser_.selection().size() == users) {
        browser_.selection().clear();
    } else {
        for (const DevelopPreset& p : develop_.userPresets()) browser_.selection().add(p.name());
    }
    browser_.selectionChanged();
}

// A mixed selection becomes all favourite first: with 1 of 3 starred, a click stars all 3 and the
// next one unstars them.
void PresetManageBar::toggleFavorite() {
    const std::vector<DevelopPreset> selection = browser_.selectedPresets();
    // For an empty selection all_of would give true, and the controller would be asked to unstar
    // nothing.
    if (selection.empty()) return;
    const bool allFavorite =
        std::all_of(selection.begin(), selection.end(), [this](const DevelopPreset& p) { return develop_.isFavorite(p); });
    develop_.setFavorite(selection, !allFavorite);
}
