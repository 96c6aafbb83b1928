// What live view looks like to widget tests: camera-sized JPEG frames, a
// way to let every decode finish and be painted, and a count of the paint
// events each watched widget (with all it holds) gets.
#pragma once

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiravo::testing {

// A JPEG of one colour, as a camera's live view sends it.
inline QByteArray jpegFrame(QColor color, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Every frame decode done (they run on the global pool) and what it asked
// to paint painted.
inline void settleFrames() {
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Counts the paint events of every widget in the application, by which of
// the watched widgets holds it.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    void watch(const char* name, QWidget* root) { roots_.push_back({name, root, 0, {}}); }
    int paints(const char* name) const {
        for (const auto& r : roots_)
            if (r.name == name) return r.paints;
        ADD_FAILURE() << "not watched: " << name;
        return -1;
    }
    // The widgets the named root holds that were painted, by object name
    // (class name when it has none), each once, in name order.
    QStringList paintedWidgets(const char* name) const {
        for (const auto& r : roots_)
            if (r.name == name) {
                QStringList names;
                for (const QString& widget : r.widgets) names.append(widget);
                names.removeDuplicates();
                names.sort();
                return names;
            }
        ADD_FAILURE() << "not watched: " << name;
        return {};
    }
    void reset() {
        for (auto& r : roots_) {
            r.paints = 0;
            r.widgets.clear();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            for (auto& r : roots_)
                if (r.root && (r.root == widget || r.root->isAncestorOf(widget))) {
                    ++r.paints;
                    r.widgets.append(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                                    : widget->objectName());
                }
        }
        return false;
    }

private:
    struct Root {
        std::string name;
        QPointer<QWidget> root;
        int paints;
        QStringList widgets;
    };
    std::vector<Root> roots_;
};

}  // namespace kiravo::testing
