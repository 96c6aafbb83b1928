// The one owner of OpenGL in the app: an offscreen context with a framebuffer
// object, the develop program, and the textures it samples. Views hand it a
// photo, the two small lookup images and the 64 floats of a look and get the
// developed pixels back as an image they paint like any other.
//
// Offscreen rather than a QOpenGLWidget per view: one context serves the
// viewer, the filmstrip, the gallery tiles and the histogram (which needs the
// pixels back anyway); the widgets stay plain raster widgets, so a window
// never switches to GL composition and a machine without GL only loses the
// program, not the window.
//
// Called from the UI thread. The context lives on one thread of the
// renderer's own, which loads the driver, compiles the program and draws
// every frame, in the order asked: uploading a camera-size photo and reading
// the result back take tens of milliseconds on a software renderer, which
// the UI thread never waits for unless it asks to (render()).
#pragma once

#include "develop/develop_uniforms.h"

#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DevelopRenderer {
public:
    static constexpr int uniformCount = DevelopUniform::count;
    using Uniforms = std::array<float, uniformCount>;
    // The program's stages as bits (DevelopStage); a frame names the ones
    // its look uses and gets a program compiled for just those.
    static constexpr int allStages = DevelopStage::all;

    struct Frame {
        QImage photo;   // sampler 0
        QImage lookup;  // sampler 1, 256 x 2
        QImage lut;     // sampler 2, the LUT atlas or a 1 x 1 stand-in
        Uniforms uniforms{};
        QRectF destination;  // the drawn rectangle, in canvas units
        QSize pixels;        // device pixels of the result; the destination fills them
        int stages = allStages;
        // The photo is sampled between its own pixels' scale (shown smaller,
        // or by the detail stages' blurs): its texture needs mipmaps, made
        // when first needed.
        bool mipmaps = true;
        // Asked on the drawing thread when the frame's turn comes: false
        // when a newer frame has taken its place, which drops this one
        // undrawn (a null image). None: always drawn.
        std::function<bool()> wanted;
    };

    // The process-wide renderer; made on first use.
    static DevelopRenderer& instance();

    // Creates the context and compiles the program from the fragment source
    // (GLSL without its #version line, which is chosen here for the context).
    // Completes with the reason when it cannot be used; nothing when it is
    // loaded. The driver, the context and the program are made on the
    // renderer's thread, where the context stays: the caller is never
    // blocked for more than a few milliseconds. Where the platform has no
    // OpenGL off its UI thread, all of it runs on the calling thread, which
    // then draws too. One load at a time.
    QCoro::Task<std::optional<QString>> load(QByteArray fragmentSource);
    bool isLoaded() const;
    // Off (true by default): the next load makes everything on the calling
    // thread, as a platform without threaded OpenGL does. For comparing
    // the two in a benchmark.
    void setLoadedOffThread(bool offThread);
    // Off (true by default): a context made on the renderer's thread is
    // handed to the calling thread once loaded, which then draws every
    // frame itself. For comparing the two in a benchmark; before a load.
    void setDrawnOffThread(bool offThread);
    // Whether frames are drawn on the renderer's thread.
    bool drawsOffThread() const;

    // The developed pixels, rows top to bottom: Format_RGB32 (Format_ARGB32
    // for a photo with alpha; Format_RGBA8888 on GLES). A null image when the
    // context is lost, the size is empty or the frame was no longer wanted.
    // Completes once the renderer's thread has drawn the frame after those
    // asked before it; at once where the calling thread draws.
    QFuture<QImage> renderLater(Frame frame);
    // The same, waited for: the caller is blocked while the frames before it
    // and this one are drawn.
    QImage render(const Frame& frame);

    // Largest texture side; photos above it are scaled down before upload.
    int maxTextureSize() const;
    // Photo textures uploaded so far; a photo is uploaded once while its
    // texture stays cached (the same QImage, by cache key).
    int photoUploads() const;

    ~DevelopRenderer();

private:
    DevelopRenderer();
    struct Gl;
    std::unique_ptr<Gl> gl_;
    bool offThread_ = true;
    bool drawnOffThread_ = true;
};
