// A preview-window process: started by the main application with
// KIRAVO_PREVIEW, it shows the photo full screen on one display and talks
// to the main process over a loopback connection.
#pragma once

#include <QCoroTask>
#include <QRect>
#include <QString>

#include <optional>

struct PreviewWindowArgs {
    QString display;
    QRect rect;
    quint16 port = 0;
    QString token;

    // The text of KIRAVO_PREVIEW: a JSON object with "display" (text), "x",
    // "y", "width", "height", "port" (integers) and "token" (text). None when
    // absent, empty, not an object, or a field is missing or mistyped.
    static std::optional<PreviewWindowArgs> tryParse(const std::optional<QString>& text);
};

// Runs the preview window until the process ends.
QCoro::Task<> runPreviewWindow(PreviewWindowArgs args);
