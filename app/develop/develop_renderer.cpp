#include "develop/develop_renderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QThread>
#include <QThreadPool>
#include <QVector4D>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QPromise>

#include <QDebug>

#include <algorithm>
#include <future>
#include <list>

namespace {

// The quad is given as corners 0..1; the destination rectangle maps them to
// canvas units for the fragment program. Corner y 0 is the top of the
// picture and lands on the framebuffer's first row, which glReadPixels hands
// back first, so the result reads top to bottom without a flip.
constexpr const char* vertexBody = R"(
in vec2 corner;
uniform vec4 target;
out vec2 vCanvas;
void main() {
    vCanvas = target.xy + corner * target.zw;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Photo textures are the large ones: kept by the QImage they came from until
// either bound is passed. 24 photos of 1800 x 1200 with mipmaps fit in the
// byte bound; filmstrip thumbnails are a fraction of that.
constexpr int photoTextureLimit = 24;
constexpr qsizetype photoTextureBytes = qsizetype(256) << 20;
// Lookup images (16 cached looks), LUT atlases (6) and the stand-ins.
constexpr int smallTextureLimit = 32;
// Specialised programs: a slider drag stays within one; a few looks side by
// side (thumbnails of presets) use a handful.
constexpr int programLimit = 12;
constexpr int framebufferLimit = 4;

struct Texture {
    qint64 key = 0;
    GLuint id = 0;
    qsizetype bytes = 0;
    bool mipmapped = false;
};

}  // namespace

struct Program {
    int stages = 0;
    std::unique_ptr<QOpenGLShaderProgram> program;
    int look = -1, target = -1;
};

struct DevelopRenderer::Gl {
    Gl() {
        loader.setObjectName(QStringLiteral("kiravo-gl-loader"));
        loader.setMaxThreadCount(1);
        loader.setExpiryTimeout(-1);
    }

    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    QByteArray prelude, fragment;
    std::list<Program> programs;  // oldest first; the full program is kept first
    // Framebuffers by size, newest last: the viewer and the thumbnails
    // beside it each keep theirs.
    std::list<std::unique_ptr<QOpenGLFramebufferObject>> targets;
    std::unique_ptr<QOpenGLVertexArrayObject> vao;
    QOpenGLBuffer corners{QOpenGLBuffer::VertexBuffer};
    QOpenGLExtraFunctions* f = nullptr;
    int maxTextureSize = 0;
    std::atomic<int> photoUploads = 0;
    std::list<Texture> photos, small;  // oldest first, on the drawing thread
    // Set by the thread that asked for the load once it has ended well, so
    // that nothing draws while the loader still uses the context.
    std::atomic<bool> loaded = false;
    // The context lives on the loader's thread and every frame is drawn
    // there; else it was handed to the thread that loaded it. That thread's
    // own.
    bool onOwnThread = false;
    // The one thread the context is made, drawn with and released on (one
    // thread at most, never expiring: the same thread throughout). Tasks
    // run in the order given. Last, so that it is waited for before the
    // rest goes.
    QThreadPool loader;

    bool makeCurrent() { return context && context->makeCurrent(surface.get()); }

    void drop(std::list<Texture>& list, std::list<Texture>::iterator it) {
        f->glDeleteTextures(1, &it->id);
        list.erase(it);
    }

    // The texture of an image, uploaded on first use; mipmaps are made the
    // first time a drawing needs them (a photo shown at its own size or
    // larger never does, and generating them costs about as much as the
    // upload on a software renderer).
    GLuint texture(const QImage& image, bool photo, bool mipmaps) {
        auto& list = photo ? photos : small;
        auto it = std::find_if(list.begin(), list.end(), [&](const Texture& t) { return t.key == image.cacheKey(); });
        if (it != list.end()) {
            list.splice(list.end(), list, it);
        } else {
            upload(list, image, photo);
            it = std::prev(list.end());
        }
        f->glBindTexture(GL_TEXTURE_2D, it->id);
        if (photo && mipmaps && !it->mipmapped) {
            f->glGenerateMipmap(GL_TEXTURE_2D);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            it->mipmapped = true;
            it->bytes = it->bytes * 4 / 3;
        }
        return it->id;
    }

    void upload(std::list<Texture>& list, const QImage& image, bool photo) {
        QImage pixels = image;
        if (pixels.width() > maxTextureSize || pixels.height() > maxTextureSize)
            pixels = pixels.scaled(maxTextureSize, maxTextureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Decoded JPEGs are 32-bit BGRA in memory: desktop GL takes them as
        // they are; everything else (and GLES) goes as RGBA8.
        GLenum layout = GL_RGBA;
        if (!context->isOpenGLES() && pixels.format() == QImage::Format_RGB32) {
            layout = GL_BGRA;
        } else {
            pixels = std::move(pixels).convertToFormat(QImage::Format_RGBA8888);
        }
        Texture made{image.cacheKey(), 0, pixels.sizeInBytes(), false};
        f->glGenTextures(1, &made.id);
        f->glBindTexture(GL_TEXTURE_2D, made.id);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, int(pixels.bytesPerLine() / 4));
        // Row 0 of the image is texture row 0: t = 0 is the top everywhere.
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width(), pixels.height(), 0, layout, GL_UNSIGNED_BYTE,
                        pixels.constBits());
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        if (photo) ++photoUploads;
        list.push_back(made);
        const int limit = photo ? photoTextureLimit : smallTextureLimit;
        auto total = [&] {
            qsizetype sum = 0;
            for (const auto& t : list) sum += t.bytes;
            return sum;
        };
        while (list.size() > 1 && (int(list.size()) > limit || (photo && total() > photoTextureBytes)))
            drop(list, list.begin());
    }

    // Compiles the program for a set of stages; the reason when it fails.
    std::optional<QString> build(int stages, Program& out) {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        const QByteArray defines = "#define STAGES " + QByteArray::number(stages) + "\n";
        if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, prelude + vertexBody))
            return QStringLiteral("vertex stage: ") + program->log().trimmed();
        if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, prelude + defines + fragment))
            return QStringLiteral("develop.frag: ") + program->log().trimmed();
        program->bindAttributeLocation("corner", 0);
        if (!program->link()) return QStringLiteral("link: ") + program->log().trimmed();
        program->bind();
        program->setUniformValue("photoImage", 0);
        program->setUniformValue("lookupImage", 1);
        program->setUniformValue("lutImage", 2);
        program->release();
        out.stages = stages;
        out.look = program->uniformLocation("look");
        out.target = program->uniformLocation("target");
        out.program = std::move(program);
        return std::nullopt;
    }

    // The program of a set of stages, built on first use; the full program
    // (always first) when a specialised one does not build.
    Program& program(int stages) {
        auto it = std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.stages == stages; });
        if (it == programs.end()) {
            Program made;
            if (auto failure = build(stages, made)) {
                qDebug().noquote() << QStringLiteral("Develop program for stages %1 unavailable: ").arg(stages) + *failure;
                made = Program{stages, nullptr};
            }
            programs.push_back(std::move(made));
            while (int(programs.size()) > programLimit) programs.erase(std::next(programs.begin()));
            it = std::prev(programs.end());
        } else if (it != programs.begin()) {
            programs.splice(programs.end(), programs, it);
        }
        return it->program ? *it : programs.front();
    }

    // The context, not yet current anywhere; the reason when none can be
    // made. On the thread the context is to belong to.
    std::optional<QString> createContext() {
        context = std::make_unique<QOpenGLContext>();
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        context->setFormat(format);
        if (context->create()) return std::nullopt;
        // GLES 3 serves as well (the program is written for both).
        QSurfaceFormat es;
        es.setRenderableType(QSurfaceFormat::OpenGLES);
        es.setVersion(3, 0);
        context->setFormat(es);
        if (context->create()) return std::nullopt;
        context.reset();
        return QStringLiteral("no OpenGL context on this display");
    }

    // Compiles and checks the full program, and draws with it once when
    // `warm`; the reason when it cannot be used. On the context's thread,
    // with the surface made.
    std::optional<QString> prepare(const QByteArray& fragmentSource, bool warm) {
        if (!makeCurrent()) return QStringLiteral("the OpenGL context cannot be made current");
        f = context->extraFunctions();
        f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);

        const bool es = context->isOpenGLES();
        prelude = es ? QByteArray("#version 300 es\nprecision highp float;\nprecision highp int;\n")
                     : QByteArray("#version 330 core\n");
        fragment = fragmentSource;
        auto fail = [&](const QString& why) -> std::optional<QString> {
            programs.clear();
            context->doneCurrent();
            return why;
        };
        Program full;
        if (auto failure = build(allStages, full)) return fail(*failure);
        const GLuint id = full.program->programId();

        // The contract: one array of 64 floats and three samplers. (A driver
        // reports an array as long as its last element in use; the full
        // program uses all 64.)
        GLint active = 0;
        f->glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &active);
        GLint lookSize = 0;
        for (GLint i = 0; i < active; ++i) {
            char name[64] = {};
            GLint size = 0;
            GLenum type = 0;
            f->glGetActiveUniform(id, GLuint(i), sizeof name, nullptr, &size, &type, name);
            if ((qstrcmp(name, "look") == 0 || qstrcmp(name, "look[0]") == 0) && type == GL_FLOAT) lookSize = size;
        }
        if (lookSize != uniformCount)
            return fail(QStringLiteral("develop.frag uses %1 of the 64 look floats").arg(lookSize));
        for (const char* sampler : {"photoImage", "lookupImage", "lutImage"})
            if (full.program->uniformLocation(sampler) < 0)
                return fail(QStringLiteral("develop.frag lacks the sampler ") + QString::fromLatin1(sampler));
        programs.push_back(std::move(full));

        vao = std::make_unique<QOpenGLVertexArrayObject>();
        vao->create();
        vao->bind();
        static const GLfloat quad[] = {0, 0, 1, 0, 0, 1, 1, 1};
        corners.create();
        corners.bind();
        corners.allocate(quad, sizeof quad);
        f->glEnableVertexAttribArray(0);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        vao->release();
        corners.release();
        context->doneCurrent();
        if (warm) warmUp();
        return std::nullopt;
    }

    // One small drawing with the full program, as a photo without mipmaps
    // is drawn: the driver makes the program's machine code here rather
    // than at the first photo. What it uploaded is dropped again.
    void warmUp() {
        Frame frame;
        frame.photo = QImage(8, 8, QImage::Format_RGB32);
        frame.photo.fill(Qt::gray);
        frame.lookup = QImage(256, 2, QImage::Format_RGBA8888);
        frame.lookup.fill(Qt::white);
        frame.lut = QImage(1, 1, QImage::Format_RGBA8888);
        frame.lut.fill(Qt::transparent);
        frame.destination = QRectF(0, 0, 8, 8);
        frame.pixels = QSize(8, 8);
        frame.mipmaps = false;
        const int uploads = photoUploads;
        paint(frame);
        photoUploads = uploads;
        if (!makeCurrent()) return;
        for (auto* list : {&photos, &small})
            while (!list->empty()) drop(*list, list->begin());
        targets.clear();
        context->doneCurrent();
    }

    // Gives the context and its objects to `thread`, where they are used
    // from then on. On the context's thread, with it current nowhere.
    void handTo(QThread* thread) {
        for (auto& p : programs) p.program->moveToThread(thread);
        if (vao) vao->moveToThread(thread);
        if (context) context->moveToThread(thread);
    }

    // A frame, once loaded; null before, and when out of memory for it.
    QImage draw(const Frame& frame) {
        try {
            return loaded ? paint(frame) : QImage();
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("Develop frame not drawn: ") + QString::fromUtf8(e.what());
            if (context) context->doneCurrent();
            return {};
        }
    }
    QImage paint(const Frame& frame);

    void release() {
        loaded = false;
        if (!makeCurrent()) return;
        for (auto* list : {&photos, &small})
            while (!list->empty()) drop(*list, list->begin());
        targets.clear();
        programs.clear();
        vao.reset();
        corners.destroy();
        context->doneCurrent();
    }
};

DevelopRenderer& DevelopRenderer::instance() {
    static DevelopRenderer* renderer = [] {
        auto* made = new DevelopRenderer;
        // GL objects go while the window system is still there.
        qAddPostRoutine([] { delete &DevelopRenderer::instance(); });
        return made;
    }();
    return *renderer;
}

DevelopRenderer::DevelopRenderer() : gl_(std::make_unique<Gl>()) {}

DevelopRenderer::~DevelopRenderer() {
    auto& g = *gl_;
    // A context that lives on the loader's thread (drawing there, or made
    // there by a load that the end of the process cut short) goes there
    // with its objects, after the tasks given before: GL objects can only
    // be released, or even deleted, on the context's thread.
    g.loader.start([&g] {
        if (!g.context || g.context->thread() != QThread::currentThread()) return;
        g.release();
        g.programs.clear();
        g.targets.clear();
        g.vao.reset();
        g.context.reset();
    });
    g.loader.waitForDone();
    if (g.context) g.release();
}

bool DevelopRenderer::isLoaded() const { return gl_->loaded; }
int DevelopRenderer::maxTextureSize() const { return gl_->maxTextureSize; }
int DevelopRenderer::photoUploads() const { return gl_->photoUploads; }

// Loading the driver and making the context take most of a second on
// software rendering (llvmpipe), compiling the full program and its first
// drawing (which is when llvmpipe turns it into machine code) a few hundred
// milliseconds more: all of it runs on the loader thread, which keeps the
// context to draw with. Only the offscreen surface is made on the calling
// thread, as the toolkit requires; once the driver is loaded that takes well
// under a millisecond.
QCoro::Task<std::optional<QString>> DevelopRenderer::load(QByteArray fragmentSource) {
    if (isLoaded()) co_return std::nullopt;
    auto& g = *gl_;
    QThread* const caller = QThread::currentThread();
    // Asking loads the driver (the toolkit tries a context of its own), so
    // it is asked there too.
    // (Nothing temporary is awaited: GCC 12 destroys temporaries in an
    // awaited expression twice.)
    bool threaded = false;
    if (offThread_) {
        QFuture<bool> asked = QtConcurrent::run(&g.loader, [] { return QOpenGLContext::supportsThreadedOpenGL(); });
        threaded = co_await asked;
    }
    std::optional<QString> failure;
    if (threaded) {
        QFuture<std::optional<QString>> created = QtConcurrent::run(&g.loader, [&g] { return g.createContext(); });
        failure = co_await created;
    } else {
        failure = g.createContext();
    }
    if (failure) co_return failure;
    g.surface = std::make_unique<QOffscreenSurface>();
    g.surface->setFormat(g.context->format());
    g.surface->create();
    const bool handed = threaded && !drawnOffThread_;
    if (threaded) {
        QFuture<std::optional<QString>> prepared =
            QtConcurrent::run(&g.loader, [&g, caller, handed, source = fragmentSource] {
                auto made = g.prepare(source, true);
                if (handed) g.handTo(caller);
                return made;
            });
        failure = co_await prepared;
    } else {
        failure = g.prepare(fragmentSource, false);
    }
    if (g.programs.empty() && !g.f) {
        // Never current: nothing was made in it.
        g.context.reset();
        g.surface.reset();
    }
    // (Also after a failure: what was made goes on its own thread.)
    g.onOwnThread = threaded && !handed;
    if (!failure) g.loaded = true;
    co_return failure;
}

void DevelopRenderer::setLoadedOffThread(bool offThread) { offThread_ = offThread; }
void DevelopRenderer::setDrawnOffThread(bool offThread) { drawnOffThread_ = offThread; }
bool DevelopRenderer::drawsOffThread() const { return gl_->onOwnThread; }

// (A promise rather than QtConcurrent::run: a thread waiting on the latter's
// future may take a task not yet started and run it itself, on a thread the
// context does not belong to.)
QFuture<QImage> DevelopRenderer::renderLater(Frame frame) {
    auto& g = *gl_;
    if (!g.onOwnThread) return QtFuture::makeReadyFuture(g.draw(frame));
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> drawn = promise->future();
    promise->start();
    g.loader.start([&g, promise, frame = std::move(frame)] {
        promise->addResult(g.draw(frame));
        promise->finish();
    });
    return drawn;
}

QImage DevelopRenderer::render(const Frame& frame) {
    auto& g = *gl_;
    if (!g.onOwnThread) return g.draw(frame);
    std::promise<QImage> done;
    std::future<QImage> drawn = done.get_future();
    g.loader.start([&] { done.set_value(g.draw(frame)); });
    return drawn.get();
}

QImage DevelopRenderer::Gl::paint(const Frame& frame) {
    auto& g = *this;
    if (frame.wanted && !frame.wanted()) return {};
    if (programs.empty() || frame.pixels.isEmpty() || frame.photo.isNull() || !g.makeCurrent()) return {};
    auto target = std::find_if(g.targets.begin(), g.targets.end(),
                               [&](const auto& t) { return t->size() == frame.pixels; });
    if (target == g.targets.end()) {
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(GL_RGBA8);
        g.targets.push_back(std::make_unique<QOpenGLFramebufferObject>(frame.pixels, format));
        while (int(g.targets.size()) > framebufferLimit) g.targets.pop_front();
        target = std::prev(g.targets.end());
    } else {
        g.targets.splice(g.targets.end(), g.targets, target);
    }
    QOpenGLFramebufferObject& fbo = **target;
    if (!fbo.isValid() || !fbo.bind()) {
        g.targets.erase(target);
        g.context->doneCurrent();
        return {};
    }
    auto* f = g.f;
    f->glViewport(0, 0, frame.pixels.width(), frame.pixels.height());
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    Program& p = g.program(frame.stages);
    p.program->bind();
    p.program->setUniformValueArray(p.look, frame.uniforms.data(), uniformCount, 1);
    const QRectF& d = frame.destination;
    p.program->setUniformValue(p.target, QVector4D(float(d.left()), float(d.top()), float(d.width()), float(d.height())));
    const QImage* images[] = {&frame.photo, &frame.lookup, &frame.lut};
    for (int unit = 0; unit < 3; ++unit) {
        f->glActiveTexture(GL_TEXTURE0 + unit);
        g.texture(*images[unit], unit == 0, frame.mipmaps);
    }
    f->glActiveTexture(GL_TEXTURE0);
    g.vao->bind();
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g.vao->release();
    p.program->release();

    // Desktop GL hands the pixels back in the byte order of Qt's 32-bit
    // formats, which the window paints without converting.
    const bool es = g.context->isOpenGLES();
    QImage out(frame.pixels, es                                ? QImage::Format_RGBA8888
                             : frame.photo.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, out.width(), out.height(), es ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, out.bits());
    fbo.release();
    const bool ok = f->glGetError() == GL_NO_ERROR;
    g.context->doneCurrent();
    return ok ? out : QImage();
}
