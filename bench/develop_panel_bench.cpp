// The develop panel on its own Xvfb with Mesa's software GL (llvmpipe):
//
// - one panel update: DevelopController::update with a new look and the
//   panel setting every value in place, then the event loop's layout and
//   paint of the panel in a scrolling body 380 x 640 as the control panel
//   shows it; with only Light open (as at start) and with all nine groups
//   open;
// - the viewer's frames per second while a slider is dragged: the panel and
//   an 860 x 610 photo view of a 1920 x 1280 JPEG side by side as in the wide
//   layout, the exposure slider dragged one step per pointer move, each step
//   counted once its developed frame has been painted (items_per_second is
//   frames per second); alone, and with a filmstrip of 12 thumbnails
//   (120 x 80) that follow the look as well;
// - the panel made and shown, as each switch to the Develop tab makes it.
//
// Targets: one update at most 2 ms; at least 10 frames per second while
// dragging.
#include "gl_bench_main.h"

#include "base/async.h"
#include "develop/develop_shader.h"
#include "kit/theme.h"
#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/develop/adjustment_slider.h"
#include "ui/develop/develop_adjustments.h"
#include "ui/develop/develop_panel.h"
#include "ui/photos/photo_image.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// A photo-like JPEG: a sky gradient with a few shapes.
QString writePhoto(const QTemporaryDir& dir) {
    QImage image(1920, 1280, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(1, QColor(230, 200, 160));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 150, 200));
        p.drawEllipse(QPointF((i * 211) % 1920, 600 + (i * 97) % 600), 60 + i % 50, 40 + i % 30);
    }
    p.end();
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    image.save(path, "JPEG", 90);
    return path;
}

struct Screen {
    DevelopController develop;
    SelectedPhotoNotifier selected;
    QWidget window;
    DevelopControls* panel = nullptr;
    PhotoImage* photo = nullptr;
    // Frames the photo view has painted, counted from its start: the first
    // can come while the window is still being shown.
    int painted = 0;
};

std::unique_ptr<Screen> makeScreen(const QString& photoPath, int thumbnails = 0) {
    auto s = std::make_unique<Screen>();
    auto* row = new QHBoxLayout(&s->window);
    if (!photoPath.isEmpty()) {
        auto* photos = new QVBoxLayout;
        s->photo = new PhotoImage(&s->window);
        s->photo->setFixedSize(860, 610);
        QObject::connect(s->photo, &PhotoImage::framePainted, [raw = s.get()] { ++raw->painted; });
        photos->addWidget(s->photo);
        auto* strip = new QHBoxLayout;
        for (int i = 0; i < thumbnails; ++i) {
            // As the filmstrip makes its thumbnails.
            auto* thumb = new PhotoImage(&s->window);
            thumb->setFixedSize(120, 80);
            thumb->setCacheWidth(120);
            thumb->setPath(photoPath);
            strip->addWidget(thumb);
        }
        photos->addLayout(strip);
        photos->addStretch(1);
        Screen* raw = s.get();
        for (PhotoImage* view : s->window.findChildren<PhotoImage*>()) {
            view->setPath(photoPath);
            view->setSettings(s->develop.settings());
            QObject::connect(&s->develop, &DevelopController::changed, view,
                             [raw, view] { view->setSettings(raw->develop.settings()); });
        }
        row->addLayout(photos);
    }
    // In a scrolling body 380 x 640, as the control panel's Develop tab
    // shows it.
    auto* body = new QScrollArea(&s->window);
    body->setWidgetResizable(true);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setFixedSize(380, 640);
    s->panel = new DevelopControls(s->develop, s->selected);
    body->setWidget(s->panel);
    row->addWidget(body, 0, Qt::AlignTop);
    s->window.resize(photoPath.isEmpty() ? 400 : std::max(1260, 400 + thumbnails * 126), 800);
    s->window.show();
    if (!QTest::qWaitForWindowExposed(&s->window)) std::fprintf(stderr, "the window was not shown\n");
    QCoreApplication::processEvents();
    return s;
}

void openAll(bool all) {
    DevelopPanelState& view = DevelopPanelState::instance();
    view.resetForTesting();
    if (!all) return;
    for (DevelopGroup g : developGroups)
        if (!view.isOpen(g)) view.toggle(g);
}

void BM_PanelUpdate(benchmark::State& state) {
    openAll(state.range(0) == 1);
    auto screen = makeScreen({});
    const DevelopSettings a = DevelopSettings().withExposure(0.5).withClarity(10).withMixerHue({5, 0, 0, 0, 0, 0, 0, 0});
    const DevelopSettings b = DevelopSettings().withExposure(-0.5).withGrain(20).withGradeMidtones({40, 20, 0});
    bool flip = false;
    for (auto _ : state) {
        screen->develop.update(flip ? a : b);
        flip = !flip;
        // The layout and paint the update asks for.
        QCoreApplication::processEvents();
    }
    state.SetLabel(state.range(0) == 1 ? "all groups open" : "Light open");
}

void BM_PanelUpdateSyncOnly(benchmark::State& state) {
    openAll(state.range(0) == 1);
    auto screen = makeScreen({});
    const DevelopSettings a = DevelopSettings().withExposure(0.5);
    const DevelopSettings b = DevelopSettings().withExposure(-0.5);
    bool flip = false;
    for (auto _ : state) {
        screen->develop.update(flip ? a : b);
        flip = !flip;
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 1 ? "all groups open" : "Light open");
}

// The Develop tab's body made anew, as each switch to the tab does, and
// shown once.
void BM_PanelBuild(benchmark::State& state) {
    openAll(false);
    DevelopController develop;
    SelectedPhotoNotifier selected;
    QScrollArea body;
    body.setWidgetResizable(true);
    body.resize(380, 640);
    body.show();
    for (auto _ : state) {
        body.setWidget(new DevelopControls(develop, selected));
        QCoreApplication::processEvents();
    }
}

void sendMove(QWidget* w, QEvent::Type type, QPointF local) {
    const QPointF global = local + QPointF(w->mapToGlobal(QPoint(0, 0)));
    const QPointF scene = local + QPointF(w->mapTo(w->window(), QPoint(0, 0)));
    QMouseEvent e(type, local, scene, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void BM_ViewerFramesWhileDragging(benchmark::State& state) {
    openAll(false);
    QTemporaryDir dir;
    auto screen = makeScreen(writePhoto(dir), int(state.range(0)));
    PhotoImage* photo = screen->photo;
    const int& painted = screen->painted;
    if (!QTest::qWaitFor([&] { return photo->state() == PhotoImage::State::shown && painted > 0; }, 20000)) {
        state.SkipWithError("the photo was not shown");
        return;
    }
    // A look that needs the program, so the drag is developed on the GPU path.
    screen->develop.update(DevelopSettings().withContrast(10).withClarity(15));
    QTest::qWait(300);
    SliderTrack* track = screen->panel->slider(QStringLiteral("exposure"))->track();
    const QRectF line = track->trackRect();
    const double y = track->height() / 2.0;
    sendMove(track, QEvent::MouseButtonPress, {line.left(), y});
    int step = 0;
    int frames = 0;
    for (auto _ : state) {
        // One slider step further, back and forth across the track.
        step = (step + 1) % 400;
        const int at = step < 200 ? step : 400 - step;
        const int before = painted;
        sendMove(track, QEvent::MouseMove, {line.left() + line.width() * at / 200.0, y});
        if (!QTest::qWaitFor([&] { return painted > before; }, 5000)) {
            state.SkipWithError("no frame after a slider step");
            break;
        }
        ++frames;
    }
    sendMove(track, QEvent::MouseButtonRelease, {line.left(), y});
    state.SetItemsProcessed(frames);
    state.counters["renders"] = photo->renderCount();
    state.SetLabel(state.range(0) ? "with 12 thumbnails" : "viewer alone");
}

BENCHMARK(BM_PanelBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanelUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PanelUpdateSyncOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ViewerFramesWhileDragging)->Arg(0)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    return kiravo::bench::runGlBenchmarks(argc, argv, true, [] { applyTheme(buildTheme(Brightness::light)); });
}
