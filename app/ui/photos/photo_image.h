// The one view of a photo file: the viewer, the filmstrip and gallery tiles,
// preview windows and preset thumbnails all show photos through it. It draws
// the photo upright (EXIF orientation), turned by the user's quarter turns,
// fitted into its box and developed with the look it is given, never
// touching the file.
//
// A look is drawn by the develop program when it is available, else by the
// colour-matrix fallback; neutral settings (or none) show the photo as it is.
// All work is driven from one render step per event-loop turn: however many
// settings a slider drag produces in one turn, the view renders once. The
// frame is made off the UI thread (the program's drawing on the renderer's
// thread, the fallback and scaling on a worker); the previous frame stays on
// screen until the new one is there, and a frame overtaken by a newer one
// is dropped.
#pragma once

#include "develop/develop_settings.h"
#include "ui/photos/photo_source.h"

#include <QCoroTask>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// One frame of a decoded (upright) photo as the view draws it: the part its
// fit shows in a box of canvas units, developed with the look (the program
// when available, else the colour-matrix fallback), in device pixels, with
// where it goes in the box. A null image for an empty photo or box. The
// lookup and LUT images are the look's, as DevelopShader gives them.
struct PhotoFrame {
    QImage image;
    QRectF destination;
    bool byProgram = false;  // drawn by the develop program
};
// Made off the calling thread: the program's drawing on the renderer's
// thread, in turn with the other frames; the fallback and the scaling on a
// worker. `wanted` (asked on those threads) turns false once the frame is no
// longer needed: it is then dropped where it stands, as a null image.
QCoro::Task<PhotoFrame> developPhotoFrameLater(QImage photo, QSizeF box, PhotoFit fit, double ratio,
                                               std::optional<DevelopSettings> settings, QImage lookup,
                                               std::optional<QImage> lut, std::function<bool()> wanted);

class PhotoImage : public QWidget {
    Q_OBJECT
public:
    enum class State {
        empty,       // no path
        loading,     // waiting for a RAW file's preview
        shown,       // a decoded photo (or the previous one while the next decodes)
        unreadable,  // no preview, or the file cannot be decoded: the placeholder
    };

    explicit PhotoImage(QWidget* parent = nullptr);
    ~PhotoImage() override;

    void setPath(const QString& path);
    // At most this many pixels wide when decoded (thumbnails); never enlarged.
    void setCacheWidth(std::optional<int> width);
    void setFit(PhotoFit fit);
    // Clockwise quarter turns; any integer, taken mod 4.
    void setQuarterTurns(int turns);
    void setSettings(std::optional<DevelopSettings> settings);
    // The colour of the placeholder and the spinner; the palette's
    // placeholder-text colour when none is given (a view on a dark ground
    // gives its own).
    void setMutedColor(std::optional<QColor> color);

    const QString& path() const { return path_; }
    State state() const { return state_; }
    // The latest rendered picture, unturned, in device pixels; null when none.
    const QImage& frame() const { return frame_; }
    // Frames shown so far: one per turn of the event loop that changed
    // something, but for those overtaken before they were made.
    int renderCount() const { return renders_; }
    // Whether the frame shown was drawn by the develop program (else by the
    // colour-matrix fallback, or the photo as it is).
    bool frameByProgram() const { return frameByProgram_; }
    // The size the photo was last decoded at (upright).
    QSize decodedSize() const { return image_.size(); }
    // The decoded photo the frames are made from; null when none.
    const QImage& decoded() const { return image_; }

    // The most pixels a frame is rendered with.
    static constexpr double kMaxFramePixels = 16e6;

signals:
    // A new frame reached the screen.
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> fetch(quint64 generation);
    QCoro::Task<> decode(quint64 generation, DecodeRequest request);
    QCoro::Task<> fetchLookup(DevelopSettings settings, QString key);
    QCoro::Task<> fetchLut(QString id);
    void setState(State state);
    // No frame, and none of those on their way.
    void dropFrame();
    // `frame`: the frame is to be made again (not only the decode checked).
    void scheduleRender(bool frame = true);
    void render();
    void renderFrame();
    QCoro::Task<> makeFrame(quint64 ticket, double ratio, double screenRatio);
    void updateLookImages();
    // Settings are given and differ from the neutral ones.
    bool developed() const;
    // The box the unturned photo fills: the contents, with width and height
    // swapped for odd turns.
    QSizeF photoBox() const;
    DecodeRequest decodeRequest() const;
    void paintPlaceholder(QPainter& painter);
    void paintSpinner(QPainter& painter);
    QColor mutedColor() const;

    QString path_;
    std::optional<int> cacheWidth_;
    PhotoFit fit_ = PhotoFit::contain;
    int turns_ = 0;
    std::optional<DevelopSettings> settings_;
    std::optional<QColor> muted_;

    State state_ = State::empty;
    quint64 generation_ = 0;  // of the path; late results of an older one are dropped
    std::optional<PhotoSource> source_;
    QImage image_;
    quint64 decodedGeneration_ = 0;  // the path generation image_ belongs to
    QSize fullSize_;
    std::optional<DecodeRequest> decoding_;

    // The look's two small images, as the develop program needs them; the
    // previous ones stay in use while new ones are made.
    QString lookupKey_;
    QImage lookup_;
    QString lutId_;
    std::optional<QImage> lut_;

    QImage frame_;
    QRectF frameRect_;  // where the frame goes in the photo box, canvas units
    double frameScreenRatio_ = 1;  // the screen's pixels per unit the frame was made for
    bool frameByProgram_ = false;
    bool framePending_ = false;
    bool renderPending_ = false;
    bool frameWanted_ = false;
    // The latest frame asked for; frames of older numbers are dropped. Read
    // by the threads that make them.
    std::shared_ptr<std::atomic<quint64>> frameTicket_ = std::make_shared<std::atomic<quint64>>(0);
    quint64 shownTicket_ = 0;  // of the frame shown, or dropped
    int renders_ = 0;
    QTimer* spinner_;
};
