// The home page's main display: the camera's live view while it is on, else
// the selected photo with the current look (the previewed one while the
// preset browser shows one), else an idle screen that says whether a camera
// is connected. Over the picture: the photo's name and place (or the live
// marker), hold-to-compare, two rotate buttons, previous/next arrows, the
// capture and download badge and the upload badge. The photo zooms and
// pans; a swipe steps. A view of the tether and develop controllers.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class CompareButton;
class ElidedLabel;
class OverlayButton;
class QLabel;
class QPushButton;
class QScrollArea;
class UploadBadge;
class VindoraController;
class ViewerBadge;
class ProgressRing;
class ZoomArea;

class Viewer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onConnect;  // "Connect camera" on the idle screen while not connected
        int borderRadius = 0;             // zero: square corners, nothing clipped
        bool showArrows = false;
        VindoraController* vindora = nullptr;  // for the upload badge
    };
    Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent = nullptr);
    ~Viewer() override;

    ZoomArea* zoomArea() const { return zoom_; }
    QWidget* idleScreen() const;
    QWidget* liveFrame() const;
    QWidget* spinner() const;
    // The live frame's clockwise quarter turns as shown.
    int liveTurns() const;
    // The overlays over a photo or the live view are made when first shown
    // (at start nothing is over the idle screen); asking for one makes them.
    ViewerBadge* nameBadge() { return made(nameBadge_); }
    ElidedLabel* nameText() { return made(nameText_); }
    ViewerBadge* liveBadge() { return made(liveBadge_); }
    CompareButton* compareButton() { return made(compare_); }
    OverlayButton* rotateLeft() { return made(rotateLeft_); }
    OverlayButton* rotateRight() { return made(rotateRight_); }
    OverlayButton* previous() { return made(previous_); }
    OverlayButton* next() { return made(next_); }
    ViewerBadge* activityBadge() { return made(activity_); }
    ElidedLabel* activityText() { return made(activityText_); }
    UploadBadge* uploadBadge() const { return upload_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* idleTitle() const { return idleTitle_; }
    // Present only with rounded corners.
    QWidget* cornerMask() const;
    bool comparing() const { return comparing_; }

    // A horizontal drag that ended at this speed (pixels per second,
    // positive to the right): from 250 on, left shows the next photo and
    // right the previous one.
    void swipe(double velocity);

    static constexpr double kSwipeSpeed = 250;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class LiveFrame;
    class Corners;
    void buildIdle();
    void buildOverlays();
    // Makes the overlays if not yet made, shown as the state is.
    void overlays();
    template <typename T>
    T* made(T* const& overlay) {
        overlays();
        return overlay;
    }
    void buildUploadBadge();
    void refresh();
    void refreshOverlays();
    void showLive();
    void place();

    TetherController& tether_;
    DevelopController& develop_;
    Options options_;
    std::optional<QString> shownPhoto_;
    bool comparing_ = false;

    ZoomArea* zoom_;
    LiveFrame* live_;
    ProgressRing* waiting_;
    QScrollArea* idle_ = nullptr;
    QLabel* idleBadge_ = nullptr;
    QLabel* idleTitle_ = nullptr;
    QLabel* idleSubtitle_ = nullptr;
    QPushButton* connect_ = nullptr;

    QWidget* top_ = nullptr;
    ViewerBadge* nameBadge_ = nullptr;
    ElidedLabel* nameText_ = nullptr;
    ViewerBadge* liveBadge_ = nullptr;
    CompareButton* compare_ = nullptr;
    OverlayButton* rotateLeft_ = nullptr;
    OverlayButton* rotateRight_ = nullptr;
    OverlayButton* previous_ = nullptr;
    OverlayButton* next_ = nullptr;
    ViewerBadge* activity_ = nullptr;
    ElidedLabel* activityText_ = nullptr;
    UploadBadge* upload_ = nullptr;
    Corners* corners_ = nullptr;
};
