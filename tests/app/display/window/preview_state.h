// Reading what a preview-window process reports through KIRAVO_PREVIEW_STATE
// (a read-only snapshot it writes; see PreviewWindowApp).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

namespace kiravo::testing {

inline QJsonObject readPreviewState(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The colours the window shows: centre, left, right, top, bottom.
enum class At { centre, left, right, top, bottom };
inline QColor sampleOf(const QJsonObject& state, At at) {
    return QColor(state["samples"].toArray().at(int(at)).toString());
}

// Near a colour, allowing for scaling and JPEG rounding.
inline bool near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The environment of a preview child in a private home under `dir`, with the
// real camera library and its state reported to `dir`/state.json.
inline QProcessEnvironment previewChildEnvironment(const QString& dir, const QString& libraryDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"home", "config", "data", "cache", "run"}) QDir().mkpath(dir + "/" + sub);
    QFile::setPermissions(dir + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("HOME", dir + "/home");
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("XDG_DATA_HOME", dir + "/data");
    env.insert("XDG_CACHE_HOME", dir + "/cache");
    env.insert("XDG_RUNTIME_DIR", dir + "/run");
    env.insert("KIRAVO_BRIDGE_LIB_DIR", libraryDir);
    env.insert("KIRAVO_PREVIEW_STATE", dir + "/state.json");
    env.remove("KIRAVO_E2E_STATE");
    return env;
}

}  // namespace kiravo::testing
