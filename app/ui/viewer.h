// Simple views of the photo list: the selected photo, a strip of
// thumbnails and a grid. They read the tether controller and refresh on its
// notifications.
#pragma once

#include "state/develop.h"
#include "state/gallery.h"
#include "state/tether_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class Viewer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onConnect;  // shows "Connect camera" while disconnected
        int borderRadius = 0;
        bool showArrows = false;
    };
    Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    TetherController& tether_;
    DevelopController& develop_;
    Options options_;
    QLabel* image_;
    QPushButton* connect_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QString shownPath_;
    QPixmap pixmap_;
};
