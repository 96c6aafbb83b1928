// The preset browser's list as Qt model/view: the flat item list in a
// model, one delegate that paints section headers, preset rows and notes,
// and a list view that turns clicks, the pointer and keys into the
// browser's actions. Only rows on screen are painted, so a list of
// thousands of presets opens and scrolls like a short one.
#pragma once

#include "ui/presets/preset_items.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;

// What the list asks its browser while painting.
class PresetListHost {
public:
    virtual ~PresetListHost() = default;
    virtual bool managing() const = 0;
    virtual bool isActive(const DevelopPreset& preset) const = 0;
    virtual bool isSelected(const DevelopPreset& preset) const = 0;
    virtual bool isFavorite(const DevelopPreset& preset) const = 0;
    // The section's check box in manage mode: over its user presets; none
    // for a section without user presets (drawn disabled).
    virtual std::optional<Qt::CheckState> sectionCheck(const PresetSectionItem& section) const = 0;
    // The thumbnail in device pixels, or a null image while it is not ready.
    // Asking for one that is not cached queues its rendering.
    virtual QImage thumbnail(const DevelopPreset& preset, QSize devicePixels) = 0;
    virtual bool hasPhoto() const = 0;
};

class PresetListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Takes a freshly built list. When it has the same rows as the shown one
    // (the usual case: the preview or a mark changed) the rows are only
    // repainted; otherwise the model is reset.
    void setItems(std::vector<PresetListItem> items);
    const std::vector<PresetListItem>& items() const { return items_; }
    const PresetListItem& item(int row) const { return items_[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display and accessible text: the shown name, the section title or the
    // note, all plain text.
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<PresetListItem> items_;
};

// The parts of a row that react on their own.
enum class PresetListPart { none, body, check, favorite, menu };

// Logical sizes of the rows.
namespace PresetListMetrics {
inline constexpr int presetRowHeight = 56;
inline constexpr int sectionRowHeight = 40;
inline constexpr int noteRowHeight = 32;
inline constexpr QSize thumbnailSize{64, 44};
inline constexpr int thumbnailRadius = 6;
}  // namespace PresetListMetrics

struct PresetRowGeometry {
    QRect check, thumbnail, text, mark, favorite, menu;
};
struct SectionRowGeometry {
    QRect check, chevron, star, text, menu;
};
PresetRowGeometry presetRowGeometry(const QRect& row, bool manage);
SectionRowGeometry sectionRowGeometry(const QRect& row, bool manage, bool favorites);

class PresetListView;

class PresetListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PresetListDelegate(PresetListHost& host, PresetListView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintSection(QPainter* p, const QStyleOptionViewItem& option, const PresetSectionItem& section) const;
    void paintPreset(QPainter* p, const QStyleOptionViewItem& option, const PresetRowItem& row) const;
    void paintThumbnail(QPainter* p, const QRect& box, const DevelopPreset& preset) const;

    PresetListHost& host_;
    PresetListView* view_;
};

class PresetListView : public QListView {
    Q_OBJECT
public:
    PresetListView(PresetListHost& host, QWidget* parent = nullptr);
    PresetListModel* presetModel() const { return model_; }

    // The part of a row at a point of the viewport.
    PresetListPart partAt(const QPoint& viewportPoint) const;
    // Where a part of a row is, in viewport coordinates (empty when the row
    // does not have it or is not laid out).
    QRect partRect(int row, PresetListPart part) const;
    // The row under the pointer, if it is a preset row.
    std::optional<int> hoveredRow() const { return hovered_; }

    // The chevron of the section turns towards its new state in 150 ms.
    void turnChevron(const QString& key, bool open);
    // 0 (pointing right) … 1 (pointing down).
    double chevronTurn(const QString& key, bool open) const;

signals:
    void partClicked(int row, PresetListPart part, const QPoint& globalPos);
    // The pointer entered a preset row (a row number) or left them (none);
    // also for a long press, which starts with the row and ends with none.
    void previewRow(std::optional<int> row);
    // Enter or Space on the current row.
    void rowTriggered(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void hover(std::optional<int> row);
    std::optional<int> presetRowAt(const QPoint& viewportPoint) const;
    void refreshHover();
    void pointerLeft();
    // What a row shows, to find it again in a rebuilt list: a section by its
    // key, a preset by its section and name; empty for a note.
    QString placeOf(int row) const;


    PresetListHost& host_;
    PresetListModel* model_;
    std::optional<int> hovered_;
    // Where the pointer rests on the viewport; none while it is elsewhere.
    std::optional<QPoint> pointer_;
    QPersistentModelIndex pressed_;
    PresetListPart pressedPart_ = PresetListPart::none;
    QTimer* longPress_;
    bool longPressing_ = false;
    QHash<QString, QVariantAnimation*> chevrons_;
    // The keyboard's row while the model is reset.
    QString currentPlace_;
};
