// The gallery grid's view state: whether the grid is open (in place of the
// viewer and the filmstrip), the tile size, the file-name search, the format
// filter, the order, and the selection with the anchor of range selections.
// It owns no photos: callers pass TetherController::photos where a list is
// needed. Owned by the home page; UI thread only.
#pragma once

#include "state/photo_format.h"
#include "state/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class GalleryController : public QObject {
    Q_OBJECT
public:
    // `preferences` is taken up by `init`; until then changes are not saved.
    explicit GalleryController(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    // Reads "gallery.tileSize" (clamped), "gallery.format" (both when it
    // names no format) and "gallery.newestFirst" (default true), then
    // notifies unless disposed meanwhile. A stored value of another type
    // counts as none. Never fails.
    QCoro::Task<> init();
    // No notifications after this.
    void dispose();

    bool open() const { return open_; }
    // Logical pixels, always within kMinTile..kMaxTile.
    double tileSize() const { return tileSize_; }
    // As typed, untrimmed.
    const QString& query() const { return query_; }
    PhotoFormat format() const { return format_; }
    bool newestFirst() const { return newestFirst_; }
    // May hold photos the search or the format filter hides.
    const QSet<QString>& selection() const { return selection_; }
    bool selecting() const { return !selection_.isEmpty(); }

    // The setters save (once `init` has the store) and always notify.
    void setTileSize(double size);
    void setFormat(PhotoFormat format);
    void setQuery(const QString& query);
    void setNewestFirst(bool newestFirst);

    // The photos the grid shows, in its order: newest first when asked, RAW
    // files only or none by the format filter, and only file names (never
    // folders) containing the trimmed search, letter case aside.
    QStringList visible(const QStringList& photos) const;

    // Selects or unselects the path; it becomes the anchor of ranges.
    void toggle(const QString& path);
    // Adds list[anchor .. path] (either way round) to the selection; the
    // anchor stays. With no anchor in `list`, or the path not in it: toggle.
    void selectRange(const QStringList& list, const QString& path);
    void selectAll(const QStringList& paths);
    // Notifies only when something was selected; the anchor goes with it.
    void clearSelection();
    // Drops every selected path not in `photos`; notifies only when the
    // selection shrank. The anchor stays.
    void keepOnly(const QStringList& photos);

    void toggleOpen();
    // Notifies only when it was open.
    void close();

    static constexpr double kMinTile = 96;
    static constexpr double kMaxTile = 360;
    static constexpr double kDefaultTile = 180;

signals:
    void changed();

private:
    void notify();
    void save(const QString& key, const QVariant& value);

    PreferenceStore* pending_;
    PreferenceStore* prefs_ = nullptr;
    bool open_ = false;
    double tileSize_ = kDefaultTile;
    QString query_;
    PhotoFormat format_ = PhotoFormat::both;
    bool newestFirst_ = true;
    QSet<QString> selection_;
    // The path last toggled; it may no longer be selected or listed.
    std::optional<QString> anchor_;
    bool disposed_ = false;
};
