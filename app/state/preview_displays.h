// The preview windows on the displays the user chose: the display list, one
// preview-window process per chosen display (this program started again with
// KIRAVO_PREVIEW), the loopback server that its connection comes back to, and
// keeping every open window showing what the main window shows. Everything
// runs on the UI thread.
#pragma once

#include "display/preview_protocol.h"
#include "display/screen_keys.h"
#include "state/develop.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QProcess;
class QTcpServer;
class QTcpSocket;

struct PreviewDisplay {
    QString key;
    QString label;
    bool isPrimary = false;
    QRectF rect;  // the display's area in the display list's logical pixels
};

// What the preview windows show: the live-view frame while live view runs
// and a frame is there, else the selected photo with its quarter turns and
// the current look, else nothing.
PreviewContent previewContentOf(const TetherController& tether, const DevelopController& develop);

class _PreviewWindow;

class PreviewDisplays : public QObject {
    Q_OBJECT
public:
    PreviewDisplays(TetherController& tether, DevelopController& develop, PreferenceStore* preferences = nullptr,
                    QObject* parent = nullptr);
    ~PreviewDisplays() override;

    // Lists the displays, starts following the two controllers and reopens
    // the saved displays that are present now. Called once.
    QCoro::Task<> init();
    QCoro::Task<> refresh();
    // Opens or closes the window of that display, saves the open set and
    // notifies; nothing when the display already is in that state.
    QCoro::Task<> setEnabled(PreviewDisplay display, bool enabled);
    bool isOpen(const QString& key) const;
    const std::vector<PreviewDisplay>& displays() const { return displays_; }

    // This run's token: 24 secure random bytes in URL-safe Base64.
    const QString& token() const { return token_; }
    // The port of the loopback server, once the first window was opened.
    std::optional<quint16> port() const;
    // Whether that display's window has passed its hello.
    bool isConnected(const QString& key) const;
    // The process id of that display's window, while it is open.
    std::optional<qint64> processId(const QString& key) const;

    static constexpr qsizetype kHelloCap = 4096;
    // Connections that have not said their hello yet, at most: each window
    // says it at once, so more than a few waiting means something else is
    // connecting. The newest beyond this are closed as they come.
    static constexpr qsizetype kWaitingCap = 8;
    // When accepting fails for want of descriptors (or memory), the server
    // tries again after this long instead of giving up for the run.
    static constexpr std::chrono::milliseconds kAcceptRetry{500};
    static constexpr std::chrono::milliseconds kHelloTimeout{10'000};
    static constexpr std::chrono::milliseconds kCloseGrace{3'000};

    // Seams for tests: the display list, the program started per window (by
    // default this program with no arguments), the time a connection may
    // take for its hello, and the time a closed window's process is given
    // before the terminate signal.
    void setDisplaySource(std::function<DisplayList()> source) { displaySource_ = std::move(source); }
    void setProgram(QString program, QStringList arguments = {});
    void setHelloTimeout(std::chrono::milliseconds timeout) { helloTimeout_ = timeout; }
    void setCloseGrace(std::chrono::milliseconds grace) { closeGrace_ = grace; }
    // Connections accepted that wait for their hello.
    qsizetype waitingConnections() const { return qsizetype(waiting_.size()); }
    // Replaces the display list and notifies.
    void setDisplaysForTest(std::vector<PreviewDisplay> displays);

signals:
    void changed();
    // A window ended by itself (Esc on its display, or its process ended),
    // after `changed`. The window that had the keyboard is gone then.
    void windowEnded(const QString& key);

private:
    QCoro::Task<> _open(PreviewDisplay display);
    QTcpServer& _listen();
    void _accept(QTcpSocket* socket);
    void _hello(QTcpSocket* socket);
    // Closes a connection that has not passed its hello.
    void _refuse(QTcpSocket* socket);
    void _acceptFailed();
    void _push();
    // The look's LUT imported after the windows found it missing: the same
    // content again, so that each window looks the LUT up once more.
    void _lutAdded(const QString& id);
    void _save();
    void _ended(const QString& key, const QProcess* process);
    _PreviewWindow* _window(const QString& key) const;
    std::unique_ptr<_PreviewWindow> _take(const QString& key);

    TetherController& tether_;
    DevelopController& develop_;
    PreferenceStore* preferences_;
    QString token_;
    QTcpServer* server_ = nullptr;
    // Accepted, still waiting for their hello; oldest first.
    std::vector<QTcpSocket*> waiting_;
    // Accepting failed and has not succeeded since (said once per run of
    // failures).
    bool acceptFailing_ = false;
    std::vector<PreviewDisplay> displays_;
    // In the order the windows were opened.
    std::vector<std::pair<QString, std::unique_ptr<_PreviewWindow>>> windows_;

    std::function<DisplayList()> displaySource_;
    QString program_;
    QStringList arguments_;
    std::chrono::milliseconds helloTimeout_ = kHelloTimeout;
    std::chrono::milliseconds closeGrace_ = kCloseGrace;
};
