// The develop program and what feeds it: loading "shaders/develop.frag" once
// per process (falling back to the colour matrix when it cannot be used),
// the 64 floats of a look, and the two caches of images for its samplers:
// lookup textures by look key (16) and LUT atlases by LUT id (6).
//
// Process-wide state, UI thread only; the LUT atlas pixels are built on a
// worker thread that is handed a table and returns bytes.
#pragma once

#include "develop/develop_renderer.h"
#include "develop/develop_settings.h"

#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QStringList>

#include <array>
#include <optional>

// Tells when the program's load has ended, whether it can be used or not.
class DevelopShaderEvents : public QObject {
    Q_OBJECT
signals:
    void loadEnded();
};

class DevelopShader {
public:
    DevelopShader() = delete;

    static constexpr int lookupLimit = 16;
    static constexpr int lutLimit = 6;

    // Loads the program once. A failure prints "Develop shader unavailable,
    // using the colour matrix: " with the reason and leaves the fallback in
    // use for the rest of the run; later calls do nothing. Never fails.
    // Ends a pending load (expectLoad) and then sends loadEnded().
    static QCoro::Task<> load();
    // Start-up makes the program after the first frame (the driver takes
    // a few hundred milliseconds to make a context): from this call until
    // load() ends the program is pending. Views draw with the fallback (or
    // wait, see ready()) meanwhile and draw again on loadEnded().
    static void expectLoad();
    // While pending, the program is made once a view first asks for it
    // (isAvailable or ready), on the next turn of the event loop, or at once
    // when one already has. The driver's context costs tens of megabytes
    // (about 70 MB on llvmpipe), which a window showing no photo can spare.
    static void loadOnFirstUse();
    static bool isPending();
    // Completes once no load is pending.
    static QCoro::Task<> ready();
    static DevelopShaderEvents& events();
    // The one test whether the program is used: program, neutral lookup and
    // empty LUT all present, and not pending.
    static bool isAvailable();
    // The load ended and the program cannot be used: the fallback is for
    // good, not for now.
    // Asking this does not make the program.
    static bool hasFailed();

    // The lookup image of the neutral settings, 256 x 2.
    static const QImage& neutralLookup();
    // 1 x 1 transparent black, bound when no LUT is drawn.
    static const QImage& emptyLut();

    // Whether the look needs its own lookup image (curves or mixer).
    static bool needsLookup(const DevelopSettings& settings);
    static QFuture<QImage> lookupImage(const DevelopSettings& settings);
    // The atlas of a stored LUT, none when it cannot be loaded.
    static QFuture<std::optional<QImage>> lutImage(const QString& id);

    // The 64 floats for one drawing: destination in canvas units, the photo's
    // size in pixels, device pixels per canvas unit, the shown part of the
    // photo in photo pixels; `withLut` when a LUT image is bound.
    static DevelopRenderer::Uniforms uniforms(const QRectF& destination, QSize photo, const DevelopSettings& settings,
                                              double pixelRatio, const QRectF& source, bool withLut);
    // The program's stages a look's floats use (DevelopRenderer::allStages
    // names all); the others are compiled out.
    static int stages(const DevelopRenderer::Uniforms& uniforms);
    // The four floats of one colour-grading wheel.
    static std::array<float, 4> grade(const GradeWheel& wheel);

    // What the renderer is given to draw the developed destination in
    // device pixels; none when the program is unavailable.
    static std::optional<DevelopRenderer::Frame> frame(const QImage& photo, const QImage& lookup,
                                                       const std::optional<QImage>& lut,
                                                       const DevelopSettings& settings, const QRectF& destination,
                                                       const QRectF& source, double pixelRatio);
    // That frame drawn, waited for; null when the program is unavailable or
    // the frame could not be drawn.
    static QImage render(const QImage& photo, const QImage& lookup, const std::optional<QImage>& lut,
                         const DevelopSettings& settings, const QRectF& destination, const QRectF& source,
                         double pixelRatio);

    // Cache keys, oldest first (tests).
    static QStringList cachedLookups();
    static QStringList cachedLuts();

private:
    static QImage makeLookupImage(const DevelopSettings& settings);
};
