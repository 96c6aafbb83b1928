// The develop chip of the portrait layout, the develop sheet and the place
// of the develop panel.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/material.h"

#include <QPushButton>
#include <QWidget>

class DevelopChip : public Chip {
    Q_OBJECT
public:
    DevelopChip(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent = nullptr);

private:
    void refresh();

    DevelopController& develop_;
    SelectedPhotoNotifier& selectedPhoto_;
};

// The develop panel; its sliders and presets belong to the develop engine.
class DevelopControls : public QWidget {
    Q_OBJECT
public:
    DevelopControls(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent = nullptr);

private:
    DevelopController& develop_;
    SelectedPhotoNotifier& selectedPhoto_;
};

// Opens the develop panel in a bottom sheet over the window of `context`.
void showDevelopSheet(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto);
