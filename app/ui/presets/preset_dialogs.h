// The dialogs of preset management: a preset's name (saving and renaming),
// a group's name (moving presets, renaming a group) and the confirmation of
// a deletion. Each is modal over the window of the screen that opens it;
// Cancel, Esc or closing the window any other way gives no answer. Names
// typed here are trimmed; they reach labels only as plain text.
#pragma once

#include "state/develop.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class AppLocalizations;
class ChoiceChip;
class FlowBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

// A text field for a group name with the label "Group". With suggestions it
// shows "Leave empty for no group" below and offers the existing groups
// that hold the typed text (all of them for an empty field) as a completion
// list; Down opens the list without typing.
class GroupField : public QWidget {
    Q_OBJECT
public:
    GroupField(DevelopController& develop, const QString& initial, bool suggest, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    // The groups the completion list offers for the text now.
    QStringList suggestions() const;
    QCompleter* completer() const { return completer_; }

signals:
    // Enter in the field (not while choosing from the list).
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void offer(bool open);

    DevelopController& develop_;
    bool suggest_;
    QLineEdit* edit_;
    QCompleter* completer_ = nullptr;
    QStringListModel* model_ = nullptr;
};

struct PresetNameAnswer {
    QString name;   // trimmed
    QString group;  // trimmed; in rename mode the untouched initial group
};

// Asks for a preset's name: in save mode (no preset given) with a group
// field, in rename mode for the given user preset. The confirming button
// (and Enter) works only while the name can be used: not empty and no
// standard preset's English name in any letter case; when renaming, also
// not another preset's name, and changed at least in letter case.
class PresetNameDialog : public QDialog {
    Q_OBJECT
public:
    PresetNameDialog(DevelopController& develop, const QString& initialName, const QString& initialGroup,
                     std::optional<DevelopPreset> renaming, QWidget* parent = nullptr);

    bool valid() const { return valid_; }
    // The line under the name field: why the name cannot be used, or what
    // saving under it does; empty when there is nothing to say.
    QString note() const;
    QLineEdit* nameEdit() const { return name_; }
    GroupField* groupField() const { return group_; }
    QPushButton* confirmButton() const { return confirm_; }
    // Set once the dialog was confirmed.
    const std::optional<PresetNameAnswer>& answer() const { return answer_; }

    // Opens the dialog and completes with the answer once it has closed.
    static QCoro::Task<std::optional<PresetNameAnswer>> ask(QWidget* context, DevelopController& develop,
                                                            const QString& initialName, const QString& initialGroup,
                                                            const std::optional<DevelopPreset>& renaming);

private:
    void evaluate();
    void submit();

    DevelopController& develop_;
    std::optional<DevelopPreset> renaming_;
    QString initialGroup_;
    QLineEdit* name_;
    QLabel* note_;
    GroupField* group_ = nullptr;
    QPushButton* confirm_;
    bool valid_ = false;
    std::optional<PresetNameAnswer> answer_;
};

// Asks for a group name. With suggestions, chips below the field offer "No
// group" and the first twelve existing groups; a chip puts its value into
// the field. The confirming button is always enabled: an empty answer is an
// answer (no group).
class GroupDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maxChips = 12;

    GroupDialog(DevelopController& develop, const QString& title, const QString& action, const QString& initial,
                bool suggest, QWidget* parent = nullptr);
    GroupField* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    // "No group" first; empty without suggestions or without groups.
    QList<ChoiceChip*> chips() const { return chips_; }
    const std::optional<QString>& answer() const { return answer_; }

    static QCoro::Task<std::optional<QString>> ask(QWidget* context, DevelopController& develop, const QString& title,
                                                   const QString& action, const QString& initial, bool suggest);

private:
    void markChosen();
    void submit();

    GroupField* field_;
    QPushButton* confirm_;
    QList<ChoiceChip*> chips_;
    QStringList chipValues_;
    std::optional<QString> answer_;
};

// "Delete “{name}”?" for one preset, "Delete {count} presets?" for more, with
// "Cancel" (the default button) and a filled "Delete". Completes with true
// only when Delete was chosen.
class DeletePresetsDialog : public QDialog {
    Q_OBJECT
public:
    DeletePresetsDialog(const std::vector<DevelopPreset>& presets, QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* deleteButton() const { return delete_; }
    static QCoro::Task<bool> ask(QWidget* context, const std::vector<DevelopPreset>& presets);

private:
    QPushButton* cancel_;
    QPushButton* delete_;
};

// The title of the move dialog: "Move 1 preset to a group", "Move 3 presets
// to a group" / "1 voorinstelling naar een groep verplaatsen".
QString movePresetsTitle(const AppLocalizations& strings, qsizetype count);
