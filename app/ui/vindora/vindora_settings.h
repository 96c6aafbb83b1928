// The Vindora screens of the settings and the save section: the sign-in
// form, the account with its upload options and help, the upload queue's
// status, and the one-line summary for the settings menu. They read the
// controller and call its operations; nothing of the service is kept here
// but what an open form holds. Service and file texts are plain text.
#pragma once

#include <QString>
#include <QWidget>

class AppLocalizations;
class OptionRow;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SegmentedButton;
class ToggleSwitch;
class VindoraController;

// One line of state: "Checking the saved sign-in…", "Not signed in", "Choose a gallery to upload to", or
// "Wedding · upload JPEG · uploading 3 · 1 failed".
QString vindoraSummary(const AppLocalizations& strings, const VindoraController& vindora);

// The upload switch, and while it is on: the gallery row (with a line when
// the chosen gallery no longer exists), JPEG or RAW, and the pending and
// failed counts with Retry. Follows the controller by itself.
class VindoraSaveOptions : public QWidget {
    Q_OBJECT
public:
    explicit VindoraSaveOptions(VindoraController& vindora, QWidget* parent = nullptr);
    ToggleSwitch* uploadSwitch() const { return switch_; }
    OptionRow* galleryRow() const { return galleryRow_; }
    // Says that the chosen gallery no longer exists; hidden otherwise.
    QLabel* goneLine() const { return gone_; }
    SegmentedButton* formatChoice() const { return formats_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* retryButton() const { return retry_; }

private:
    void _refresh();
    VindoraController& vindora_;
    ToggleSwitch* switch_;
    OptionRow* galleryRow_;
    QWidget* goneRow_;
    QLabel* gone_;
    SegmentedButton* formats_;
    QWidget* statusRow_;
    QLabel* status_;
    QPushButton* retry_;
};

// The settings page: a line saying the saved sign-in is being checked until
// the secret store has answered; the sign-in form while signed out; else the account,
// the save options, a help text and, once something was queued, the
// queue's status. An open form keeps what was typed while the controller
// changes; it goes away once signed in.
class VindoraSettings : public QWidget {
    Q_OBJECT
public:
    explicit VindoraSettings(VindoraController& vindora, QWidget* parent = nullptr);
    // Makes every text again in the language now in force (an open form
    // keeps its fields).
    void retranslate();

private:
    void _follow();
    void _showSignedIn();
    void _refreshStatus();

    VindoraController& vindora_;
    QVBoxLayout* column_;
    QWidget* checking_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* account_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* accountNotice_ = nullptr;
    bool refreshQueued_ = false;
};
