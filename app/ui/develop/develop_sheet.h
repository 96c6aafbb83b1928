// Where the develop panel is opened from outside the control panel: the
// develop chip of the portrait layout, which names the active preset, and
// the bottom sheet that holds the panel.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"

#include <QAbstractButton>
#include <QColor>

class BottomSheet;
class QVariantAnimation;

// A pill that names the active preset ("Custom" when none has the current
// look) after a sparkle, highlighted while the look is not the default; the
// colours change over 200 ms. A tap opens the develop sheet.
class DevelopChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int fadeMs = 200;

    DevelopChip(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent = nullptr);
    bool highlighted() const { return highlighted_; }
    // The name as drawn, cut to the chip's width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    DevelopController& develop_;
    SelectedPhotoNotifier& selectedPhoto_;
    bool highlighted_ = false;
    // 0 plain, 1 highlighted; animated between.
    double mix_ = 0;
    QVariantAnimation* fade_;
};

// Shows the develop panel in a modal sheet from the bottom of the context's
// window: at most 640 wide and 70 % of the window's height, over black at
// 26 %; a tap on the barrier or Esc closes it. The sheet's `closed` tells
// when it is gone.
BottomSheet* showDevelopSheet(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto);
