// Waiting in a benchmark without blocking the UI thread it measures: an
// event loop of its own, which sleeps only until the next event and looks at
// the condition every `lookMs` (QTest::qWaitFor sleeps 10 ms between looks,
// which a block probe would count as the app's).
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kiravo::bench {

// Whether `done` came true within `ms`.
inline bool waitUntil(const std::function<bool()>& done, int ms, int lookMs = 1) {
    if (done()) return true;
    QEventLoop loop;
    QTimer look, deadline;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(lookMs);
    deadline.setSingleShot(true);
    deadline.start(ms);
    loop.exec();
    return done();
}

}  // namespace kiravo::bench
