// Whether and where captures stay on this computer: the shoot-name field, the
// save-locally switch with the output folder and the file types to keep. They
// change nothing but through the tether controller's setters and refresh when
// it says changed().
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class SegmentedButton;
class TetherController;
class ToggleSwitch;

// The path with the home folder ($HOME, when set and not empty) shown as "~".
// Only a whole leading folder is abbreviated: with HOME=/home/ann the path
// /home/anna/x stays as it is, since "~a/x" would name another user's home.
QString displayPath(const QString& path);

// Asks for a folder (starting in `start`, confirm button `acceptLabel`) and
// calls `done` with the chosen one, or with none when the user cancelled.
using FolderChooser = std::function<void(QWidget* parent, const QString& start, const QString& acceptLabel,
                                         std::function<void(std::optional<QString>)> done)>;
// Replaces the platform's folder chooser (tests); an empty one restores it.
void setFolderChooser(FolderChooser chooser);
// Asks through the chooser in force: the platform's, or the one a test set.
void chooseFolder(QWidget* parent, const QString& start, const QString& acceptLabel,
                  std::function<void(std::optional<QString>)> done);

// Lets the user choose the output folder and hands it to setOutputDir; a
// cancelled chooser changes nothing.
void pickOutputFolder(QWidget* parent, TetherController& tether);

// The name of the current shoot. Typing commits nothing: Enter and the loss of
// the keyboard focus hand the text to the controller.
class ShootNameField : public QWidget {
    Q_OBJECT
public:
    explicit ShootNameField(TetherController& tether, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }
    // The message under the field and whether it is the error.
    QString message() const;
    bool messageIsError() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _commit();
    void _follow();
    void _updateMessage();
    TetherController& tether_;
    QLineEdit* edit_;
    ElidedLabel* message_;
};

// A row of an icon, a label naming the switch, and the switch at the end.
QHBoxLayout* switchRow(QWidget* parent, const QString& icon, const QString& label, ToggleSwitch* toggle);

// An indented row with a text (cut with an ellipsis) and a text button.
class OptionRow : public QWidget {
    Q_OBJECT
public:
    OptionRow(const QString& title, const std::optional<QString>& tooltip, const QString& actionLabel,
              std::function<void()> onAction, QWidget* parent = nullptr);
    ElidedLabel* title() const { return title_; }
    QPushButton* action() const { return action_; }

private:
    ElidedLabel* title_;
    QPushButton* action_;
};

class LocalSaveOptions : public QWidget {
    Q_OBJECT
public:
    // showFolder: the output-folder row and its note (the Saving settings page).
    LocalSaveOptions(TetherController& tether, bool showFolder, QWidget* parent = nullptr);
    ToggleSwitch* saveSwitch() const { return switch_; }
    OptionRow* folderRow() const { return folderRow_; }
    SegmentedButton* formatChoice() const { return formats_; }
    QLabel* folderNote() const { return folderNote_; }
    QLabel* offNote() const { return offNote_; }

private:
    void _refresh();
    TetherController& tether_;
    bool showFolder_;
    ToggleSwitch* switch_;
    OptionRow* folderRow_ = nullptr;
    QLabel* folderNote_ = nullptr;
    SegmentedButton* formats_;
    QLabel* offNote_;
};
