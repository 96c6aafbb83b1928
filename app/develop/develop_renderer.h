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
// Runs on the UI thread only, except for load(), which does its work on a
// thread of its own.
#pragma once

#include "develop/develop_uniforms.h"

#include <QCoroTask>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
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
    };

    // The process-wide renderer; made on first use.
    static DevelopRenderer& instance();

    // Creates the context and compiles the program from the fragment source
    // (GLSL without its #version line, which is chosen here for the context).
    // Completes with the reason when it cannot be used; nothing when it is
    // loaded. The driver, the context and the program are made on a thread
    // of the renderer's own, and the context is then handed to the calling
    // thread: the caller is never blocked for more than a few milliseconds.
    // Where the platform has no OpenGL off its UI thread, all of it runs on
    // the calling thread. One load at a time.
    QCoro::Task<std::optional<QString>> load(QByteArray fragmentSource);
    bool isLoaded() const;
    // Off (true by default): the next load makes everything on the calling
    // thread, as a platform without threaded OpenGL does. For comparing
    // the two in a benchmark.
    void setLoadedOffThread(bool offThread);

    // The developed pixels, rows top to bottom: Format_RGB32 (Format_ARGB32
    // for a photo with alpha; Format_RGBA8888 on GLES). A null image when the
    // context is lost or the size is empty.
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
};
