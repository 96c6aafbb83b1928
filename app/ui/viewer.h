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

class PhotoImage;

class Viewer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onConnect;  // shows "Connect camera" while disconnected
        int borderRadius = 0;
        bool showArrows = false;
    };
    Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent = nullptr);

private:
    void refresh();

    TetherController& tether_;
    DevelopController& develop_;
    Options options_;
    QLabel* image_;  // the live-view frame
    PhotoImage* photo_;
    QPushButton* connect_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
};

class Filmstrip : public QScrollArea {
    Q_OBJECT
public:
    Filmstrip(TetherController& tether, DevelopController& develop, int height, QWidget* parent = nullptr);

private:
    void refresh();

    TetherController& tether_;
    DevelopController& develop_;
    QWidget* row_;
    int height_;
    QStringList shown_;
    std::optional<qsizetype> shownSelected_;
};

class GalleryView : public QScrollArea {
    Q_OBJECT
public:
    GalleryView(TetherController& tether, GalleryController& gallery, DevelopController& develop,
                QWidget* parent = nullptr);

private:
    void refresh();

    TetherController& tether_;
    GalleryController& gallery_;
    DevelopController& develop_;
};
