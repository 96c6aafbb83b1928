// Tells when a window's first frame has been painted and handed to the
// display. Start-up defers work that need not hold up that frame until then,
// and the start-up measurement reads its time from here.
#pragma once

#include <QObject>

class QWidget;

class FirstFrame : public QObject {
    Q_OBJECT
public:
    // Watches `window`, which must outlive this object or be watched before
    // it is shown.
    void watch(QWidget& window);
    bool shown() const { return shown_; }

signals:
    void frameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool shown_ = false;
    bool painted_ = false;
};

// With KIRAVO_FIRST_FRAME set, prints "first-frame <ns since the epoch>" on
// standard output once the first frame is shown, and quits.
void reportFirstFrameIfAsked(FirstFrame& first);
