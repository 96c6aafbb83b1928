// The "Preset" field of the develop panel's preset bar: it names the active
// preset (a standard one in the language in force) or "Custom" when no
// preset has the current look, and opens the preset browser hanging from
// itself. For assistive technology it is one button, "Choose a preset".
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"

#include <QPushButton>

class PresetBrowser;

class PresetField : public QPushButton {
    Q_OBJECT
public:
    PresetField(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent = nullptr);
    // The text inside the field, before it is cut to fit.
    QString shownText() const { return shown_; }
    // The browser this field opened last, while it is open.
    PresetBrowser* openBrowser() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void open();

    DevelopController& develop_;
    SelectedPhotoNotifier& selectedPhoto_;
    QString shown_;
    QPointer<PresetBrowser> browser_;
};
