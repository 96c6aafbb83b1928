// What closing the main window asks first, so that nothing goes unsaid:
// uploads still on their way (Kiravo waits for them and then closes, or
// quits now), then captures held with saving locally off (keep them in the
// shoot folder, or let them go). Each question follows what it counts while
// it is open: uploads go on behind it.
#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;
class TetherController;
class VindoraController;

class CloseQuestions : public QObject {
    Q_OBJECT
public:
    // `vindora` may be null (no online service).
    CloseQuestions(QWidget& window, TetherController& tether, VindoraController* vindora, QObject* parent = nullptr);

    // Whether the window may close now. When not, a question is open, and
    // the window is closed again once it is answered (or, for the uploads,
    // once they are done). Cancel keeps the window open, and the next close
    // asks again.
    bool mayClose();

private:
    void _askAboutUploads();
    void _rewordUploads();
    void _askAboutUnsaved();
    void _rewordUnsaved();
    void _closeAgain();

    QWidget& window_;
    TetherController& tether_;
    VindoraController* vindora_;
    QPointer<QDialog> uploadsQuestion_;
    QPointer<QDialog> unsavedQuestion_;
    // Answered: the next close goes on to what comes after.
    bool uploadsAnswered_ = false;
    bool unsavedAnswered_ = false;
};
