// Whether and where captures stay on this computer: the shoot-name field, the
// save-locally switch with the output folder and the file types to keep. They
// change nothing but through the tether controller's setters and refresh when
// it says changed().
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class ElidedLabel;
class OptionRow;
class QLabel;
class QLineEdit;
class SegmentedButton;
class TetherController;
class ToggleSwitch;

// Lets the user choose the output folder and hands it to setOutputDir; a
// cancelled chooser changes nothing.
void pickOutputFolder(QWidget* parent, TetherController& tether);

// The name of the current shoot. Typing commits nothing: Enter and the loss of
// the keyboard focus hand the text to the controller.
class ShootNameField : public QWidget {
    Q_OBJECT
public:
    explicit ShootNameField(TetherController& tether, QWidget* parent = nullptr);
    ~ShootNameField() override;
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
    QPointer<TetherController> tetherAlive_;
    QLineEdit* edit_;
    ElidedLabel* message_;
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
