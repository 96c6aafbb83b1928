// The thumbnails of the gallery grid and the filmstrip: one process-wide
// cache of small upright pictures, by path and decode width, decoded off the
// UI thread by the photo view's decoder (RAW files through its preview
// cache) and developed with the current look as the photo view does. A view asks while it paints and is told by ready() when a
// thumbnail it asked for has come in; a new photo list, a rebuilt view or a
// tile scrolled back into sight decodes nothing again while its thumbnail is
// kept.
//
// Memory is bounded by a byte budget that counts what each entry holds on
// the heap (its picture's bytesPerLine x height, its texts, its
// bookkeeping); the least recently asked for go first, never the one that
// just came in. A picture larger than the whole budget is not kept and
// counts as failed. The default budget is above what the largest grid
// shows at once (360-wide tiles decoded 1024 wide at a pixel ratio of 3 on a
// 4K screen: some 75 MB), so what is on screen is not decoded again and
// again. Requests are served newest first: those of the latest paint
// before any older one, and within a paint in the order it asked (the
// tiles in reading order). Those not asked for again within a second and a
// half are dropped unstarted, so a fast scroll only decodes where it comes
// to rest. As many decodes run at once as the machine has cores, less one
// for the UI thread.
//
// UI thread only.
#pragma once

#include "ui/photos/photo_source.h"
#include "ui/photos/thumbnail_developer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // Preview bytes of a photo that is not decoded directly (RAW files).
    using Loader = std::function<QCoro::Task<std::optional<QByteArray>>(const QString& path)>;
    enum class Status { pending, ready, failed };
    struct Thumbnail {
        Status status = Status::pending;
        QImage image;  // upright, at most the asked width; null unless ready
    };

    static constexpr qint64 kDefaultBudget = 96ll << 20;
    static constexpr int kStaleMs = 1500;

    // Decodes at once on a machine of `cores` cores: all but one, at least one.
    static int workersFor(int cores);
    int workers() const { return pool_.maxThreadCount(); }
    // Tests; 0 restores the machine's count.
    void setWorkers(int workers);

    // The one cache, made on first use and ended with the application.
    static ThumbnailCache& instance();
    ~ThumbnailCache() override;

    // The thumbnail of `path` at most `width` device pixels wide (never
    // enlarged), or one decoded wider for another view, developed with
    // `look` when one is given. On a miss it starts the work and answers
    // pending.
    Thumbnail get(const QString& path, int width, const DevelopSettings* look = nullptr);

    // What the entries hold, as counted against the budget.
    qint64 bytes() const { return bytes_; }
    qint64 budget() const { return budget_; }
    void setBudget(qint64 bytes);
    int decodesStarted() const { return decodes_; }
    int size() const { return int(entries_.size()); }
    // Replaces the preview loader (tests) and forgets every thumbnail.
    void setLoader(Loader loader);
    // Milliseconds on a steady clock; tests drive their own. None restores
    // the real one.
    void setClock(std::function<qint64()> now);
    // Forgets every thumbnail; work under way is dropped when it ends.
    void clear();
    // Waits until nothing is being decoded or loaded (tests, benchmark).
    void waitForIdle();

    const ThumbnailDeveloper& developer() const { return developer_; }

signals:
    // The thumbnail of `path` came in; an empty path: developed thumbnails
    // of the current look can be had.
    void ready(const QString& path);

private:
    explicit ThumbnailCache(QObject* parent);

    struct Entry {
        QString path;
        FileStamp stamp;  // the file when its thumbnail was asked for
        int width = 0;
        Status status = Status::pending;
        QImage image;
        qint64 lastUse = 0;
        // When it was last asked for: the turn of the event loop (a paint),
        // and the place in the order of all requests.
        quint64 turn = 0;
        quint64 order = 0;
        bool started = false;
    };

    static QString key(const QString& path, int width) { return path + QLatin1Char('\n') + QString::number(width); }
    void pump();
    // Stamps an entry with this turn of the event loop and its place in it.
    void noteAsked(Entry& entry, qint64 now);
    void start(const QString& key, Entry& entry);
    void decode(const QString& key, const QString& path, QByteArray bytes, int width);
    QCoro::Task<> loadPreview(QString key, QString path, int width, quint64 generation);
    void finish(const QString& key, quint64 generation, QImage image);
    // Drops the least recently asked for entries, all but `keep`, until the
    // budget holds them.
    void evict(const QString& keep);
    static qint64 cost(const QString& key, const Entry& entry);
    // Removes an entry with its bytes and its width.
    Entry take(const QString& key);
    // Drops the thumbnails of `path` made from another version of the file
    // (work under way is left to finish).
    void forgetChanged(const QString& path, const FileStamp& now);

    QHash<QString, Entry> entries_;
    QHash<QString, QList<int>> widths_;  // of each path, the widths it has entries for
    qint64 bytes_ = 0;
    qint64 budget_ = kDefaultBudget;
    int running_ = 0;
    int decodes_ = 0;
    quint64 turn_ = 0;
    quint64 asked_ = 0;
    bool turnOpen_ = false;  // turn_ counts the current turn already
    // Bumped by clear(); work of an older generation is dropped.
    quint64 generation_ = 0;
    Loader loader_;
    ThumbnailDeveloper developer_;
    QThreadPool pool_;
    QElapsedTimer clock_;
    std::function<qint64()> now_;
};
