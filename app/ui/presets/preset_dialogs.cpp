/*
 * Builds the modal dialogs that ask for a preset name, a group name or the go-ahead for a
 * deletion, and hands the outcome to a waiting coroutine. Each static ask creates its dialog over
 * the window of the context, waits in untilClosed, copies the answer out and then schedules the
 * dialog's deletion. The constructors get their shell from frame, fill its content layout and
 * connect the confirming button themselves. GroupField is shared by the save form of the name
 * dialog and by the group dialog. The controller is held by reference, so it must outlive an open
 * dialog.
 */
#include "ui/presets/preset_dialogs.h"

#include "base/signal_wait.h"
#include "kit/buttons.h"
#include "kit/layout.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

// Plain text is forced because a QLabel otherwise guesses the format: a preset called
// "<b>Warm</b>" would lose its tags and show in bold.
QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

// The common shape of these dialogs: a heading, the content, then Cancel
// and the filled confirming button at the right. Neither button reacts to
// Enter by itself; each dialog says what Enter does.
struct DialogFrame {
    // Empty when frame returns. It already sits between heading and buttons, so whatever the
    // caller adds later lands above the button row.
    QVBoxLayout* content;
    QPushButton* cancel;
    QPushButton* confirm;
};

// Returns with Cancel already wired to reject but the confirming button unconnected, since what
// confirming means differs per dialog. The caller must connect it, or a click on it does nothing.
DialogFrame frame(QDialog* dialog, const char* objectName, const QString& title, const QString& action) {
    const AppLocalizations& s = currentStrings();
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* heading = plainLabel(title, "dialogTitle", dialog);
    heading->setProperty("textStyle", "titleLarge");
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* content = new QVBoxLayout;
    content->setSpacing(8);
    column->addLayout(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("kind", "text");
    auto* confirm = new QPushButton(action, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setProperty("kind", "filled");
    for (QPushButton* b : {cancel, confirm}) {
        // Push buttons inside a QDialog are auto-default unless told otherwise. Enter in a line
        // edit would then click one of them besides emitting returnPressed.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addLayout(buttons);
    return {content, cancel, confirm};
}

// Shows the dialog modal over its window and waits until it has closed, for
// whatever reason. The caller reads the answer, then deletes the dialog
// (a dialog deleted on closing would drop the queued resumption).
QCoro::Task<> untilClosed(QDialog* dialog) {
    QPointer<QDialog> guard = dialog;
    guard->setAttribute(Qt::WA_DeleteOnClose, false);
    // Unlike exec, open returns at once and starts no nested event loop; the waiting is done by
    // the co_await below.
    guard->open();
    // Also ends when the dialog is deleted unanswered (its window went).
    co_await async::signalOrDestroyed(guard.data(), &QDialog::finished);
}

// The window becomes the dialog's parent rather than the context, so a child panel that goes away
// does not take its open dialog with it. A null context gives a dialog without a parent.
QWidget* windowOf(QWidget* context) { return context ? context->window() : nullptr; }

}  // namespace

// Only a count of exactly 1 takes the singular. Dutch puts the verb last, so the sentence is
// assembled in a different order per language: 3 gives "3 voorinstellingen naar een groep
// verplaatsen".
QString movePresetsTitle(const AppLocalizations& s, qsizetype count) {
    const QString presets = count == 1 ? s.pick("1 preset", "1 voorinstelling")
                                       : s.pick(QStringLiteral("%1 presets"), QStringLiteral("%1 voorinstellingen")).arg(s.number(count));
    return s.isDutch() ? presets + QStringLiteral(" naar een groep verplaatsen")
                       : QStringLiteral("Move ") + presets + QStringLiteral(" to a group");
}

// ---- GroupField ------------------------------------------------------------

GroupField::GroupField(DevelopController& develop, const QString& initial, bool suggest, QWidget* parent)
    : QWidget(parent), develop_(develop), suggest_(suggest), edit_(new QLineEdit(initial, this)) {
    const AppLocalizations& s = currentStrings();
    setObjectName(QStringLiteral("groupField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = plainLabel(s.pick("Group", "Groep"), "fieldLabel", this);
    label->setBuddy(edit_);
    column->addWidget(label);
    edit_->setObjectName(QStringLiteral("groupEdit"));
    edit_->setAccessibleName(label->text());
    edit_->setMinimumHeight(40);
    column->addWidget(new TypingShortcuts(edit_, this));
    // The lambda reads completer_ when Enter is pressed, so it may be connected before the
    // completer exists. Without suggestions the pointer stays null and Enter submits directly;
    // with the list open, Enter belongs to the list.
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        if (!completer_ || !completer_->popup()->isVisible()) emit submitted();
    });
    // Past this point everything serves the suggestions. Without them model_ and completer_ stay
    // null, and offer uses both unchecked, so its callers are connected only below.
    if (!suggest_) return;

    column->addWidget(plainLabel(s.pick("Leave empty for no group", "Laat leeg voor geen groep"), "fieldMessage", this));
    model_ = new QStringListModel(this);
    completer_ = new QCompleter(model_, this);
    // The list is filtered here (contains, trimmed, without the typed group
    // itself), so the completer shows it as it is.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // Attached with setWidget instead of QLineEdit::setCompleter, which would let the line edit
    // run the completion by itself. This way the list opens only through offer, and a chosen entry
    // has to be copied into the field by the connection below.
    completer_->setWidget(edit_);
    completer_->popup()->setObjectName(QStringLiteral("groupSuggestions"));
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& group) { edit_->setText(group); });
    // textEdited fires for the user's typing but not for setText, so picking a suggestion or a
    // chip does not open the list again.
    connect(edit_, &QLineEdit::textEdited, this, [this] { offer(true); });
    edit_->installEventFilter(this);
}

QString GroupField::text() const { return edit_->text(); }

void GroupField::setText(const QString& text) { edit_->setText(text); }

// Compares without regard to case or outer spaces. With the groups Land, Landscape and Portrait,
// typing " land " gives only Landscape: Land equals the typed text and Portrait does not hold it.
// An empty field matches every named group, because any string contains the empty one.
QStringList GroupField::suggestions() const {
    if (!suggest_) return {};
    const QString typed = edit_->text().trimmed().toLower();
    QStringList out;
    for (const QString& group : develop_.groups()) {
        const QString lower = group.toLower();
        if (lower.contains(typed) && lower != typed) out << group;
    }
    return out;
}

// The model is replaced before the popup is touched, since the completer shows it unfiltered. When
// nothing matches any more, a list left open by the previous keystroke is hidden.
void GroupField::offer(bool open) {
    const QStringList groups = suggestions();
    model_->setStringList(groups);
    if (groups.isEmpty())
        completer_->popup()->hide();
    else if (open)
        completer_->complete();
}

// Down is taken only while the list is closed; once it is open the key passes on. The key counts
// as handled even if no group matches and no list appears.
bool GroupField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress && completer_ &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && !completer_->popup()->isVisible()) {
        offer(true);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- PresetNameDialog ------------------------------------------------------

PresetNameDialog::PresetNameDialog(DevelopController& develop, const QString& initialName, const QString& initialGroup,
                                   std::optional<DevelopPreset> renaming, QWidget* parent)
    : QDialog(parent), develop_(develop), renaming_(std::move(renaming)), initialGroup_(initialGroup) {
    const AppLocalizations& s = currentStrings();
    const bool saving = !renaming_;
    DialogFrame f = frame(this, "presetNameDialog",
                          saving ? s.pick("Save preset", "Voorinstelling opslaan")
                                 : s.pick("Rename preset", "Voorinstelling hernoemen"),
                          saving ? s.pick("Save", "Opslaan") : s.pick("Rename", "Hernoemen"));
    confirm_ = f.confirm;

    auto* label = plainLabel(s.pick("Name", "Naam"), "fieldLabel", this);
    name_ = new QLineEdit(initialName, this);
    name_->setObjectName(QStringLiteral("nameEdit"));
    name_->setAccessibleName(label->text());
    name_->setMinimumHeight(40);
    label->setBuddy(name_);
    note_ = plainLabel(QString(), "fieldMessage", this);
    note_->setWordWrap(true);
    f.content->addWidget(label);
    f.content->addWidget(new TypingShortcuts(name_, this));
    f.content->addWidget(note_);
    // In rename mode group_ stays null, so every use of it has to check first.
    if (saving) {
        group_ = new GroupField(develop_, initialGroup, true, this);
        f.content->addSpacing(8);
        f.content->addWidget(group_);
        connect(group_, &GroupField::submitted, this, &PresetNameDialog::submit);
    }

    connect(name_, &QLineEdit::textChanged, this, &PresetNameDialog::evaluate);
    connect(name_, &QLineEdit::returnPressed, this, &PresetNameDialog::submit);
    connect(confirm_, &QPushButton::clicked, this, &PresetNameDialog::submit);
    setMinimumWidth(400);
    // The initial name was put in before textChanged was connected, so the first verdict, note and
    // button state have to be worked out by hand.
    evaluate();
    name_->setFocus();
}

QString PresetNameDialog::note() const { return note_->text(); }

// Recomputes the verdict, the note and the button from the trimmed name at each change. Verdict
// and note are separate: a name can be valid and still carry a note, as when saving replaces a
// preset.
void PresetNameDialog::evaluate() {
    const AppLocalizations& s = currentStrings();
    const QString name = name_->text().trimmed();
    const std::optional<DevelopPreset> existing = develop_.userPreset(name);
    QString note;
    bool problem = false;
    if (!name.isEmpty() && !develop_.canUseName(name)) {
        note = s.pick("That name belongs to a standard preset", "Die naam is van een standaardvoorinstelling");
        problem = true;
    }
    if (!renaming_) {
        valid_ = develop_.canUseName(name);
        // Replacing an own preset is allowed, so this note is not marked as an error. It quotes
        // the stored name, which shows the user which preset is meant if the typed spelling
        // differs.
        if (existing) {
            note = s.pick(QStringLiteral("Replaces your preset “%1”"), QStringLiteral("Vervangt je voorinstelling “%1”"))
                       .arg(existing->name());
            problem = false;
        }
    } else {
        // A change of letter case alone is a change.
        valid_ = develop_.canRename(*renaming_, name) && name != renaming_->name();
        // The lookup can find the very preset being renamed. Comparing the stored names keeps it
        // from being reported as its own duplicate.
        if (existing && existing->name() != renaming_->name()) {
            note = s.pick("You already have a preset with that name", "Je hebt al een voorinstelling met die naam");
            problem = true;
        }
    }
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    note_->setProperty("error", problem);
    // Changing a dynamic property does not by itself make Qt apply style sheet rules that select
    // on it, hence the repolish.
    repolish(note_);
    confirm_->setEnabled(valid_);
}

// Enter in either field arrives here without going through the confirming button, so its disabled
// state does not help and validity is checked again.
void PresetNameDialog::submit() {
    if (!valid_) return;
    // Rename mode has no group field; its answer keeps the initial group.
    const QString group = group_ ? group_->text() : initialGroup_;
    answer_ = PresetNameAnswer{name_->text().trimmed(), group.trimmed()};
    accept();
}

// The reference parameters are used only before the first co_await, and the constructor copies the
// names and the preset. Keep it so: after the suspension the caller's temporaries may be gone.
QCoro::Task<std::optional<PresetNameAnswer>> PresetNameDialog::ask(QWidget* context, DevelopController& develop,
                                                                   const QString& initialName,
                                                                   const QString& initialGroup,
                                                                   const std::optional<DevelopPreset>& renaming) {
    QPointer<PresetNameDialog> dialog = new PresetNameDialog(develop, initialName, initialGroup, renaming, windowOf(context));
    co_await untilClosed(dialog.data());
    // The pointer is null if the window took the dialog down during the wait; that counts as no
    // answer, like Cancel.
    std::optional<PresetNameAnswer> answer = dialog ? dialog->answer() : std::nullopt;
    if (dialog) dialog->deleteLater();
    co_return answer;
}

// ---- GroupDialog -----------------------------------------------------------

GroupDialog::GroupDialog(DevelopController& develop, const QString& title, const QString& action,
                         const QString& initial, bool suggest, QWidget* parent)
    : QDialog(parent) {
    const AppLocalizations& s = currentStrings();
    DialogFrame f = frame(this, "groupDialog", title, action);
    confirm_ = f.confirm;
    auto* body = new QWidget(this);
    body->setFixedWidth(360);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    field_ = new GroupField(develop, initial, suggest, body);
    column->addWidget(field_);
    const QStringList groups = develop.groups();
    if (suggest && !groups.isEmpty()) {
        auto* chips = new FlowBox(6, body);
        chips->setObjectName(QStringLiteral("groupChips"));
        // chipValues_ and chips_ run in parallel, with "No group" at index 0. With 15 groups there
        // are 13 chips, and the last three groups are reached by typing.
        chipValues_ << QString();
        chipValues_ << groups.mid(0, maxChips);
        for (qsizetype i = 0; i < chipValues_.size(); ++i) {
            // The chip's text is outside text (a group name); QPushButton
            // draws it as plain text, with & taken literally.
            QString label = i == 0 ? s.pick("No group", "Zonder groep") : chipValues_[i];
            auto* chip = new ChoiceChip(label.replace(u'&', QStringLiteral("&&")), chips);
            chip->setObjectName(QStringLiteral("groupChip"));
            // Taken from chipValues_ because the label has its ampersands doubled by now: the
            // field must receive "B&W", not "B&&W".
            const QString value = chipValues_[i];
            connect(chip, &QPushButton::clicked, this, [this, value] {
                field_->setText(value);
                // Needed besides the textChanged connection: clicking the chip whose value is
                // already in the field changes no text, yet the click can toggle its check mark.
                markChosen();
                // Back to the field, whose Enter moves: on the chip Enter did nothing.
                field_->edit()->setFocus(Qt::OtherFocusReason);
            });
            chips->addItem(chip);
            chips_ << chip;
        }
        column->addWidget(chips);
        connect(field_->edit(), &QLineEdit::textChanged, this, &GroupDialog::markChosen);
        markChosen();
    }
    f.content->addWidget(body);
    connect(field_, &GroupField::submitted, this, &GroupDialog::submit);
    connect(confirm_, &QPushButton::clicked, this, &GroupDialog::submit);
    field_->edit()->setFocus();
}

// Text that matches no chip, such as a new group, leaves them all unchecked; an empty field checks
// "No group".
void GroupDialog::markChosen() {
    const QString typed = field_->text().trimmed().toLower();
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(chipValues_[i].toLower() == typed);
}

// An empty string here means "no group", while an unset answer means the dialog was left. Callers
// must test whether there is an answer, not whether it is empty.
void GroupDialog::submit() {
    answer_ = field_->text().trimmed();
    accept();
}

QCoro::Task<std::optional<QString>> GroupDialog::ask(QWidget* context, DevelopController& develop, const QString& title,
                                                     const QString& action, const QString& initial, bool suggest) {
    QPointer<GroupDialog> dialog = new GroupDialog(develop, title, action, initial, suggest, windowOf(context));
    co_await untilClosed(dialog.data());
    std::optional<QString> answer = dialog ? dialog->answer() : std::nullopt;
    if (dialog) dialog->deleteLater();
    co_return answer;
}

// ---- DeletePresetsDialog ---------------------------------------------------

DeletePresetsDialog::DeletePresetsDialog(const std::vector<DevelopPreset>& presets, QWidget* parent) : QDialog(parent) {
    const AppLocalizations& s = currentStrings();
    // front() is reached only for exactly one preset; any other count, zero included, takes the
    // plural title.
    const QString title =
        presets.size() == 1
            ? s.pick(QStringLiteral("Delete “%1”?"), QStringLiteral("“%1” verwijderen?")).arg(presets.front().name())
            : s.pick(QStringLiteral("Delete %1 presets?"), QStringLiteral("%1 voorinstellingen verwijderen?"))
                  .arg(s.number(qsizetype(presets.size())));
    DialogFrame f = frame(this, "deletePresetsDialog", title, s.pick("Delete", "Verwijderen"));
    cancel_ = f.cancel;
    delete_ = f.confirm;
    auto* body = plainLabel(s.pick("The current adjustments stay as they are.",
                                   "De huidige aanpassingen blijven zoals ze zijn."),
                            "dialogBody", this);
    body->setWordWrap(true);
    f.content->addWidget(body);
    // Enter answers Cancel: a deletion is never one keystroke away.
    cancel_->setDefault(true);
    // Focus goes to Cancel as well, so Space also answers Cancel until the user moves on.
    cancel_->setFocus();
    connect(delete_, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(360);
}

QCoro::Task<bool> DeletePresetsDialog::ask(QWidget* context, const std::vector<DevelopPreset>& presets) {
    QPointer<DeletePresetsDialog> dialog = new DeletePresetsDialog(presets, windowOf(context));
    co_await untilClosed(dialog.data());
    // A dialog's result is Rejected until accept sets it, so Cancel, Esc and a dialog destroyed
    // unanswered all give false.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return yes;
}
