/*
 * Builds the controls that name a shoot and decide whether, where and in which format its captures
 * are saved. Values make a round trip: a user action starts a setter on the tether controller
 * without waiting for it, and the controller's settingsChanged signal brings the outcome back to
 * _follow or _refresh, which rewrite the widgets. The shoot name has a second path, since each
 * change of the text also goes out as a draft, while Enter or loss of focus commits it. Both
 * widgets hold the controller by reference, so it must stay alive while they can act.
 */
#include "ui/tether/save_options.h"

#include "base/async.h"
#include "kit/buttons.h"
#include "base/display_path.h"
#include "kit/file_dialogs.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/option_row.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"
#include "state/tether_controller.h"
#include "state/tether_text.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* _note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("note"));
    label->setWordWrap(true);
    return label;
}

}  // namespace

void pickOutputFolder(QWidget* parent, TetherController& tether) {
    const QString accept = currentStrings().pick("Save here", "Hier opslaan");
    // The callback keeps a QPointer, which turns null if the controller is destroyed before the
    // answer comes; a captured reference would dangle.
    QPointer<TetherController> guard(&tether);
    auto done = [guard](std::optional<QString> folder) {
        if (!folder || !guard) return;  // cancelled: nothing changes
        QString chosen = *folder;
        async::fireAndForget(guard->setOutputDir(chosen), "output folder");
    };
    chooseFolder(parent, tether.outputDir(), accept, done);
}

// ---- ShootNameField ----

ShootNameField::ShootNameField(TetherController& tether, QWidget* parent)
    : QWidget(parent), tether_(tether), tetherAlive_(&tether), edit_(new QLineEdit(this)),
      message_(new ElidedLabel(QString(), this, 2)) {
    const AppLocalizations& s = currentStrings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = new QLabel(s.pick("Shoot name", "Naam van de shoot"), this);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setBuddy(edit_);
    column->addWidget(label);

    edit_->setObjectName(QStringLiteral("shootName"));
    edit_->setPlaceholderText(s.pick("e.g. Wedding Morvel", "bijv. Bruiloft Morvel"));
    edit_->setAccessibleName(label->text());
    // Input methods start sentences with a capital unless told otherwise.
    edit_->setInputMethodHints(Qt::ImhNone);
    const QColor iconColor = palette().color(QPalette::PlaceholderText);
    edit_->addAction(glyphIcon(QStringLiteral("badge"), 18, iconColor), QLineEdit::LeadingPosition);
    // Set before the connections below, so filling in the current name does not send it back as a
    // draft. The first message therefore needs the explicit _updateMessage() at the end.
    edit_->setText(tether_.shootName());
    edit_->setMinimumHeight(40);
    column->addWidget(new TypingShortcuts(edit_, this));

    message_->setObjectName(QStringLiteral("fieldMessage"));
    column->addWidget(message_);

    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::returnPressed, this, &ShootNameField::_commit);
    connect(edit_, &QLineEdit::textChanged, this, &ShootNameField::_updateMessage);
    // textChanged also fires for the setText in _follow, so the draft then matches the name the
    // controller holds.
    connect(edit_, &QLineEdit::textChanged, &tether_, &TetherController::setShootNameDraft);
    connect(&tether_, &TetherController::settingsChanged, this, &ShootNameField::_follow);
    _updateMessage();
}

// The reference cannot tell whether the controller still exists, so the QPointer is tested first.
// edit_ can still be asked, as child widgets are deleted later, in the base destructor.
ShootNameField::~ShootNameField() {
    // Gone while typed into (its sheet closed): what it held is typed
    // nowhere any more, and the card shows the name taken.
    if (tetherAlive_ && edit_->hasFocus()) tether_.setShootNameDraft(tether_.shootName());
}

bool ShootNameField::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: the base class returns false, so the field still handles its own focus loss.
    if (watched == edit_ && event->type() == QEvent::FocusOut) _commit();
    return QWidget::eventFilter(watched, event);
}

// Runs on Enter and again when the focus leaves, so the same text may be handed over twice. The
// text is not checked here, even while the message shows an error.
void ShootNameField::_commit() {
    QString name = edit_->text();
    async::fireAndForget(tether_.setShootName(name), "shoot name");
}

void ShootNameField::_follow() {
    // Never under the user's fingers: while the field has the focus it keeps its text.
    if (!edit_->hasFocus() && tether_.shootName() != edit_->text()) edit_->setText(tether_.shootName());
    // Needed even when the text stays the same: the output folder or the saving switch may have
    // changed, and both feed the message.
    _updateMessage();
}

void ShootNameField::_updateMessage() {
    const AppLocalizations& s = currentStrings();
    // The folder name decides, not the raw text, so a text that yields no folder name counts as
    // unnamed. The cases are tried in order: no name, too long, saved path. A good name with
    // saving off leaves the text empty, which hides the label.
    const QString folder = shootFolderName(edit_->text());
    bool error = false;
    QString text;
    if (folder.isEmpty()) {
        error = true;
        text = s.pick("Name the shoot to connect a camera", "Geef de shoot een naam om een camera te verbinden");
    } else if (const int excess = shootNameExcess(edit_->text(), tether_.outputDir()); excess > 0) {
        // Also with saving off: the shoot's folder is made once it is on again.
        error = true;
        text = tether_text::shootNameTooLong(excess).in(s);
    } else if (tether_.saveLocally()) {
        // With output folder /photos and shoot folder Dunes, filePath() gives /photos/Dunes, which
        // displayPath then prepares for showing.
        text = s.pick("Saved in ", "Opgeslagen in ") + displayPath(QDir(tether_.outputDir()).filePath(folder));
    }
    message_->setText(text);
    setPlainToolTip(message_, error ? QString() : text);
    setShown(message_, !text.isEmpty());
    // An unset property reads as false, so without the isNull() test a first message that is no
    // error would never set it. The style is reapplied only on a change, because Qt does not
    // re-evaluate property selectors by itself.
    if (message_->property("error").isNull() || message_->property("error").toBool() != error) {
        message_->setProperty("error", error);
        repolish(message_);
    }
    message_->updateGeometry();
}

// isHidden() tells whether the label itself was hidden, not whether it is on screen, so the answer
// also holds while the page around it is not shown.
QString ShootNameField::message() const { return message_->isHidden() ? QString() : message_->text(); }
bool ShootNameField::messageIsError() const { return !message_->isHidden() && message_->property("error").toBool(); }

// ---- LocalSaveOptions ----

LocalSaveOptions::LocalSaveOptions(TetherController& tether, bool showFolder, QWidget* parent)
    : QWidget(parent), tether_(tether), showFolder_(showFolder), switch_(new ToggleSwitch(this)),
      formats_(new SegmentedButton(this)) {
    const AppLocalizations& s = currentStrings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addLayout(switchRow(this, QStringLiteral("folder"), s.pick("Save locally", "Lokaal opslaan"), switch_));
    // clicked, unlike toggled, is not emitted by setChecked(), so neither the line below nor
    // _refresh() can start another save. The argument keeps the state the user asked for after the
    // switch is set back.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        // Shows the controller's value until it has taken the new one.
        switch_->setChecked(tether_.saveLocally());
        async::fireAndForget(tether_.setSaveLocally(on), "save locally");
    });

    if (showFolder_) {
        folderRow_ = new OptionRow(QString(), QString(), s.pick("Change", "Wijzigen"),
                                   [this] { pickOutputFolder(this, tether_); }, this);
        column->addWidget(folderRow_);
        folderNote_ = _note(s.pick("Each shoot gets its own folder in here, named after the shoot.",
                                   "Elke shoot krijgt hierin een eigen map, met de naam van de shoot."),
                            this);
        folderNote_->setContentsMargins(40, 0, 0, 0);
        column->addWidget(folderNote_);
    }

    formats_->setObjectName(QStringLiteral("formatChoice"));
    formats_->setSegments({photoFormatLabel(s, PhotoFormat::jpeg), photoFormatLabel(s, PhotoFormat::raw),
                           photoFormatLabel(s, PhotoFormat::both)},
                          -1);
    column->addWidget(formats_);
    connect(formats_, &SegmentedButton::selectedChanged, this, [this](int index) {
        // Follows the order of the segments set above: 0 is JPEG, 1 is RAW and the remaining one
        // is both.
        const PhotoFormat chosen = index == 0 ? PhotoFormat::jpeg : index == 1 ? PhotoFormat::raw : PhotoFormat::both;
        async::fireAndForget(tether_.setLocalFormat(chosen), "local format");
    });

    offNote_ = _note(s.pick("Captures are only kept for viewing until Kiravo closes.",
                            "Opnames worden alleen bewaard om te bekijken tot Kiravo sluit."),
                     this);
    column->addWidget(offNote_);

    connect(&tether_, &TetherController::settingsChanged, this, &LocalSaveOptions::_refresh);
    _refresh();
}

void LocalSaveOptions::_refresh() {
    const bool on = tether_.saveLocally();
    switch_->setChecked(on);
    // The row and its note are created together or not at all, so one test covers both pointers.
    if (folderRow_) {
        folderRow_->title()->setText(displayPath(tether_.outputDir()));
        setPlainToolTip(folderRow_->title(), tether_.outputDir());
        setShown(folderRow_, on);
        setShown(folderNote_, on);
    }
    setShown(formats_, on);
    // The segments stay: one of them may be the sender of the change that led here.
    const int selected = int(tether_.localFormat());
    for (int i = 0; i < 3; ++i) formats_->segment(i)->setChecked(i == selected);
    setShown(offNote_, !on);
}
