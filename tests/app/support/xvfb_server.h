// A private X server for programs that need OpenGL on a display: Xvfb picks
// a free display number itself (-displayfd), so runs beside other X servers
// on the machine never collide. Mesa's software renderer (llvmpipe) gives GL.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kiravo::testing {

class XvfbServer {
public:
    // Starts Xvfb and waits up to 10 s for it to name its display. None when
    // Xvfb is missing or does not come up.
    static std::optional<XvfbServer> start() {
        int fds[2];
        if (pipe(fds) != 0) return std::nullopt;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const QByteArray fd = QByteArray::number(fds[1]);
        const char* args[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1920x1200x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return std::nullopt;
        }
        QByteArray number;
        pollfd wait{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && poll(&wait, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            number.append(c);
        }
        close(fds[0]);
        if (!number.endsWith('\n')) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        return XvfbServer(pid, QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    }

    XvfbServer(XvfbServer&& other) noexcept : pid_(other.pid_), display_(other.display_) { other.pid_ = 0; }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    XvfbServer& operator=(XvfbServer&&) = delete;
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    const QString& display() const { return display_; }

    // Points this process at the server, with Mesa's software GL.
    void use() const {
        qputenv("DISPLAY", display_.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qputenv("GALLIUM_DRIVER", "llvmpipe");
    }

private:
    XvfbServer(pid_t pid, QString display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_ = 0;
    QString display_;
};

}  // namespace kiravo::testing
