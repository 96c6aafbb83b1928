// A preview-window process: this program started again by the main process
// with KIRAVO_PREVIEW. It puts one borderless full-screen window on its
// display, connects back to the main process, says its hello line and from
// then on shows whatever the main process sends: a live-view frame, a photo
// with its look, or black. Esc closes it; so does the end of its connection.
//
// Test hook: with KIRAVO_PREVIEW_STATE naming a file, the window writes into
// it, at most ten times a second, what it shows (content kind, counts of
// contents received and painted, colours sampled from the screen, its screen
// and bounds). It is read-only, never acts, and never holds the token.
#pragma once

#include "display/preview_protocol.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <memory>

class PhotoImage;
class QTcpSocket;

class PreviewWindowApp : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindowApp(QWidget* parent = nullptr);
    ~PreviewWindowApp() override;

    // Takes the connection and shows from then on what it brings, beginning
    // with what it holds already.
    void run(std::unique_ptr<QTcpSocket> socket);

    const PreviewContent& content() const { return content_; }
    // The live-view frame being shown, before its quarter turns; null while
    // a photo or black shows.
    const QImage& picture() const { return picture_; }
    // The view that draws photo contents with their look.
    const PhotoImage& photo() const { return *photo_; }

signals:
    // The window is done: Esc (code 0), the end of the connection (0) or a
    // stream that cannot be read (1). Emitted once, from the event loop.
    void ended(int exitCode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _read();
    void _show(PreviewContent content);
    void _painted();
    void _quit(int exitCode);
    void _stateChanged();
    void _writeState();
    void _acceptKeyboard(bool accept);

    std::unique_ptr<QTcpSocket> socket_;
    PreviewMessageReader reader_;
    PreviewContent content_;
    QImage picture_;
    PhotoImage* photo_;
    bool ending_ = false;

    // What the test hook reports (KIRAVO_PREVIEW_STATE).
    QString statePath_;
    bool stateDue_ = false;
    bool sampling_ = false;
    qint64 received_ = 0;
    qint64 shown_ = 0;
    qint64 painted_ = 0;
    qint64 paintedShown_ = -1;
};

// Sets up the window (title, off the task bar, on its display's bounds),
// connects to the main process within about 5 s, says the hello line, runs
// the window on the connection and shows it full screen. Throws
// std::runtime_error when the connection cannot be made.
QCoro::Task<std::unique_ptr<PreviewWindowApp>> runPreviewWindow(PreviewWindowArgs args);

// The whole preview-window process inside the event loop: its exit code is
// the window's, or 1 after one line on standard error when the main process
// cannot be reached.
int runPreviewProcess(const PreviewWindowArgs& args);
