// The current look on the thumbnails of the grid and the filmstrip: each
// decoded thumbnail developed once per look through the photo view's own
// frame step (the develop program when it is available, else the
// colour-matrix fallback) and kept while the look stays. Developing happens
// off the UI thread (the program on the renderer's thread, the fallback on a
// worker), the plain thumbnail showing until its developed one is there;
// where the UI thread draws itself, it is spread over the event loop, at
// most a few milliseconds per turn, so a new look never stalls a scroll.
//
// UI thread only.
#pragma once

#include "develop/develop_settings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

class ThumbnailDeveloper : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailDeveloper(QObject* parent = nullptr);

    // `plain` developed with `look`; `plain` itself for a neutral look,
    // while the look's lookup and LUT images are being made, while it is
    // being developed, or once this turn's time is spent (moreReady
    // follows). A thumbnail the colour-matrix fallback developed before the
    // program was made shows that copy instead, until the program's is there.
    QImage developed(const QString& key, const QImage& plain, const DevelopSettings& look);

    int developedCount() const { return developedCount_; }
    void clear();
    // Drops the developed copy of one thumbnail (its photo changed on disk).
    void forget(const QString& key);

    static constexpr int kTurnBudgetMs = 6;
    static constexpr qint64 kBudgetBytes = 48ll << 20;

signals:
    // More thumbnails can be developed now: views repaint and ask again.
    void moreReady();

private:
    void setLook(const DevelopSettings& look);
    void lutAdded(const QString& id);
    void programLoaded();
    void fetchImages(const DevelopSettings& look, quint64 generation);
    void askAgainNextTurn();
    // moreReady on the next turn, once however many came back in this one.
    void announce();
    QCoro::Task<> develop(QString key, QImage plain, DevelopSettings look, quint64 serial);
    // Another look (or the same one anew): what is developed or on its way
    // is of no use any more.
    void nextGeneration();
    // What one developed copy holds on the heap, as the budget counts it.
    static qint64 cost(const QString& key, const QImage& image);

    std::optional<DevelopSettings> look_;
    quint64 generation_ = 0;  // of the look; images that arrive for an older one are dropped
    // The same, for the threads that develop: a thumbnail of an older look
    // is dropped before its turn.
    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
    // Thumbnails being developed, by key: the number of the request whose
    // result is taken (a forgotten key's result is not).
    QHash<QString, quint64> making_;
    quint64 serial_ = 0;
    bool lookupReady_ = true;
    bool lutReady_ = true;
    QImage lookup_;
    std::optional<QImage> lut_;
    QHash<QString, QImage> developed_;
    // Copies the colour-matrix fallback made before the program was there,
    // shown until the program's copies replace them; within the budget they
    // were made under, and never added to.
    QHash<QString, QImage> interim_;
    qint64 bytes_ = 0;
    QElapsedTimer turn_;
    bool askPending_ = false;
    bool announcePending_ = false;
    int developedCount_ = 0;
};
