// The gallery's view state: open or not, tile size, search, format filter,
// order and the selection. Owned by the home page.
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
    explicit GalleryController(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    QCoro::Task<> init();
    void dispose();

    void toggleOpen();
    void close();
    void clearSelection();
    // Selects or unselects one photo; the anchor of a range follows it.
    void toggleSelected(const QString& path);
    void keepOnly(const QStringList& listed);

    bool open() const { return open_; }
    int tileSize() const { return tileSize_; }
    const QString& search() const { return search_; }
    PhotoFormat format() const { return format_; }
    bool newestFirst() const { return newestFirst_; }
    const QSet<QString>& selection() const { return selection_; }
    bool selecting() const { return !selection_.isEmpty(); }
    bool disposed() const { return disposed_; }

    static constexpr int kMinTile = 96;
    static constexpr int kMaxTile = 360;

signals:
    void changed();

private:
    void notify();

    PreferenceStore* preferences_;
    bool open_ = false;
    int tileSize_ = 180;
    QString search_;
    PhotoFormat format_ = PhotoFormat::both;
    bool newestFirst_ = true;
    QSet<QString> selection_;
    std::optional<QString> anchor_;
    bool disposed_ = false;
};
