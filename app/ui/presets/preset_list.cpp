/*
 * Draws the preset list and turns mouse and keyboard input on it into signals. The model holds the
 * items and tells the view whether a new list is a reset or a change in place; the delegate paints
 * each row from its item and from state asked of the host. The view emits previewRow for hovering
 * and long presses, partClicked for clicks and rowTriggered for keys, and leaves acting on them to
 * its listeners. Painting and hit testing share the two geometry functions, so a part is clicked
 * where it is drawn.
 */
#include "ui/presets/preset_list.h"

#include "kit/fonts.h"
#include "kit/layout.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

namespace {

const ColorScheme& colors() { return currentColorScheme(); }

// The icon font is expected to turn a name such as "star" into a single glyph, so the name is
// drawn as ordinary text. Positive degrees turn it clockwise.
void paintGlyph(QPainter* p, const QRect& box, const QString& name, int size, const QColor& color, double degrees = 0) {
    QFont font(iconFontFamily());
    font.setPixelSize(size);
    p->save();
    p->setFont(font);
    p->setPen(color);
    if (degrees != 0) {
        // Moves the origin to the middle of the box, turns, and moves back, so the glyph spins in
        // place and `box` can still be used as it is.
        p->translate(QRectF(box).center());
        p->rotate(degrees);
        p->translate(-QRectF(box).center());
    }
    p->drawText(box, Qt::AlignCenter, name);
    p->restore();
}

QString checkGlyph(Qt::CheckState state) {
    switch (state) {
    case Qt::Checked: return QStringLiteral("check_box");
    case Qt::PartiallyChecked: return QStringLiteral("indeterminate_check_box");
    case Qt::Unchecked: break;
    }
    return QStringLiteral("check_box_outline_blank");
}

// No state at all, as for a standard preset in manage mode, draws an empty box in the outline
// colour, paler in meaning than an unchecked one that can be ticked.
void paintCheck(QPainter* p, const QRect& box, std::optional<Qt::CheckState> state) {
    const ColorScheme& c = colors();
    const Qt::CheckState shown = state.value_or(Qt::Unchecked);
    const QColor color = !state ? c.outline : shown == Qt::Unchecked ? c.onSurfaceVariant : c.primary;
    paintGlyph(p, box, checkGlyph(shown), 22, color);
}

QRect centred(int x, int centreY, int width, int height) { return {x, centreY - height / 2, width, height}; }

// The position in the variant: 0 for a section, 1 for a preset row, 2 for a note.
int kindOf(const PresetListItem& item) { return int(item.index()); }

}  // namespace

// ---- geometry --------------------------------------------------------------

PresetRowGeometry presetRowGeometry(const QRect& row, bool manage) {
    // Places parts from both edges inwards and gives the text what is left. In a row 400 wide at
    // left 0, outside manage mode, the menu starts at 364, the star at 332 and the mark at 308, so
    // the text ends at 304.
    PresetRowGeometry g;
    // QRect::center rounds down for an even height: a row at top 0 and 56 high gives 27, and the
    // added 1 makes it 28, the real middle.
    const int cy = row.center().y() + 1;
    int x = row.left() + 8;
    if (manage) {
        g.check = centred(x, cy, 24, 24);
        x += 28;
    }
    g.thumbnail = centred(x, cy, PresetListMetrics::thumbnailSize.width(), PresetListMetrics::thumbnailSize.height());
    x += g.thumbnail.width() + 12;
    // QRect::right is the last pixel inside the row, so 1 is added to get the edge before the
    // margin of 4 comes off.
    int right = row.right() + 1 - 4;
    g.menu = centred(right - 32, cy, 32, 32);
    right -= 32;
    g.favorite = centred(right - 32, cy, 32, 32);
    right -= 32;
    // In manage mode the mark stays an empty rectangle and the text gets its 24 pixels.
    if (!manage) {
        g.mark = centred(right - 24, cy, 24, 24);
        right -= 24;
    }
    // A very narrow row would make the width negative; it stops at 0.
    g.text = QRect(x, row.top(), std::max(0, right - 4 - x), row.height());
    return g;
}

SectionRowGeometry sectionRowGeometry(const QRect& row, bool manage, bool favorites) {
    SectionRowGeometry g;
    const int cy = row.center().y() + 1;
    int x = row.left() + 8;
    if (manage) {
        g.check = centred(x, cy, 24, 24);
        x += 28;
    }
    g.chevron = centred(x, cy, 20, 20);
    x += 26;
    if (favorites) {
        g.star = centred(x, cy, 16, 16);
        x += 22;
    }
    // Reserved for sections without a menu too, so all titles end at the same place. With a row
    // 300 wide and neither check box nor star, the menu starts at 264 and the text runs from 34 to
    // 256.
    g.menu = centred(row.right() + 1 - 4 - 32, cy, 32, 32);
    g.text = QRect(x, row.top(), std::max(0, g.menu.left() - 8 - x), row.height());
    return g;
}

// ---- model -----------------------------------------------------------------

void PresetListModel::setItems(std::vector<PresetListItem> items) {
    // Compares kinds by position, not contents. Since sizeHint goes by kind alone, equal kinds
    // mean that the heights still fit, and the rows can change in place without losing the current
    // row or the scroll position. Closing a section that had rows changes the number of items and
    // leads to a reset.
    const bool sameRows = items.size() == items_.size() &&
                          std::equal(items.begin(), items.end(), items_.begin(),
                                     [](const PresetListItem& a, const PresetListItem& b) { return kindOf(a) == kindOf(b); });
    if (!sameRows) {
        // Announces the reset while the old items are still there; the view reads the current
        // row's place from them at that moment. The swap must stay between the two calls.
        beginResetModel();
        items_ = std::move(items);
        endResetModel();
        return;
    }
    items_ = std::move(items);
    // An empty list has no first or last index to report.
    if (!items_.empty()) emit dataChanged(index(0), index(int(items_.size()) - 1));
}

// The list is flat, so a valid parent, which would be one of the rows, has no children.
int PresetListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant PresetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The delegate paints from the items themselves; this text serves accessibility and
    // QListView's search by typing.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const PresetListItem& it = item(index.row());
    if (const auto* section = std::get_if<PresetSectionItem>(&it)) return section->title;
    if (const auto* row = std::get_if<PresetRowItem>(&it))
        return presetName(currentStrings(), row->preset.name(), row->preset.isStandard());
    return std::get<PresetNoteItem>(it).text;
}

Qt::ItemFlags PresetListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A note can be shown but not selected.
    return std::holds_alternative<PresetNoteItem>(item(index.row())) ? Qt::ItemIsEnabled
                                                                     : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- delegate --------------------------------------------------------------

PresetListDelegate::PresetListDelegate(PresetListHost& host, PresetListView* view)
    : QStyledItemDelegate(view), host_(host), view_(view) {}

QSize PresetListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(option);
    // The cast holds only while the view is set directly on a PresetListModel; a proxy model in
    // between would break it, here and in paint.
    const auto* model = static_cast<const PresetListModel*>(index.model());
    const PresetListItem& item = model->item(index.row());
    const int height = std::holds_alternative<PresetRowItem>(item)       ? PresetListMetrics::presetRowHeight
                       : std::holds_alternative<PresetSectionItem>(item) ? PresetListMetrics::sectionRowHeight
                                                                          : PresetListMetrics::noteRowHeight;
    // The width is left at 0, and the height depends on nothing but the kind of item, which
    // setItems relies on.
    return {0, height};
}

// Paints the whole row without calling QStyledItemDelegate::paint, so the style's own selection
// and focus marks do not appear; what a row needs of them is drawn here.
void PresetListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const PresetListModel*>(index.model());
    const PresetListItem& item = model->item(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    if (const auto* section = std::get_if<PresetSectionItem>(&item)) {
        paintSection(p, option, *section);
    } else if (const auto* row = std::get_if<PresetRowItem>(&item)) {
        paintPreset(p, option, *row);
    } else {
        QFont font = option.font;
        font.setPixelSize(12);
        p->setFont(font);
        p->setPen(colors().onSurfaceVariant);
        const QRect text = option.rect.adjusted(12, 0, -12, 0);
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(font).elidedText(std::get<PresetNoteItem>(item).text, Qt::ElideRight, text.width()));
    }
    if (!std::holds_alternative<PresetNoteItem>(item) && (option.state & QStyle::State_HasFocus)) {
        // The row that Enter acts on while the list has the keyboard focus.
        p->setPen(QPen(colors().primary, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(option.rect).adjusted(5, 2, -5, -2), 8, 8);
    }
    p->restore();
}

void PresetListDelegate::paintSection(QPainter* p, const QStyleOptionViewItem& option,
                                      const PresetSectionItem& section) const {
    const ColorScheme& c = colors();
    const bool manage = host_.managing();
    const bool favorites = section.key == PresetSectionKey::favorites;
    const SectionRowGeometry g = sectionRowGeometry(option.rect, manage, favorites);
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(option.rect.adjusted(4, 1, -4, -1), c.surfaceContainerLow);
    // Asks the host for the state on each paint, so ticking a preset needs a repaint but no new
    // items.
    if (manage) paintCheck(p, g.check, host_.sectionCheck(section));
    // The glyph points right when closed and is turned 90 degrees to point down when open; halfway
    // through the animation it stands at 45.
    paintGlyph(p, g.chevron, QStringLiteral("chevron_right"), 20, c.onSurfaceVariant,
               90 * view_->chevronTurn(section.key, section.open));
    if (favorites) paintGlyph(p, g.star, QStringLiteral("star"), 16, c.primary);

    QFont title = option.font;
    title.setWeight(QFont::Bold);
    QFont count = option.font;
    const QString number = QString::number(section.presets.size());
    const int countWidth = QFontMetrics(count).horizontalAdvance(number);
    const QFontMetrics tm(title);
    // Room for the count and a gap of 8 is set aside first, so a long title is shortened before
    // the number is pushed out.
    const QString shown = tm.elidedText(section.title, Qt::ElideRight, std::max(0, g.text.width() - countWidth - 8));
    p->setFont(title);
    p->setPen(c.onSurface);
    p->drawText(g.text, Qt::AlignVCenter | Qt::AlignLeft, shown);
    p->setFont(count);
    p->setPen(c.onSurfaceVariant);
    // Starts after the title as shown, shortened or not, so the number follows it closely.
    p->drawText(g.text.adjusted(tm.horizontalAdvance(shown) + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, number);
    // Only group sections have a menu; partAt and partRect make the same test, and the three must
    // agree.
    if (section.group) paintGlyph(p, g.menu, QStringLiteral("more_horiz"), 20, c.onSurfaceVariant);
}

void PresetListDelegate::paintPreset(QPainter* p, const QStyleOptionViewItem& option, const PresetRowItem& row) const {
    const ColorScheme& c = colors();
    const AppLocalizations& s = currentStrings();
    const DevelopPreset& preset = row.preset;
    const bool manage = host_.managing();
    const bool active = host_.isActive(preset);
    const PresetRowGeometry g = presetRowGeometry(option.rect, manage);

    const QRectF back = QRectF(option.rect).adjusted(4, 1, -4, -1);
    // In manage mode the filled background means selected, otherwise active. The active preset is
    // still told by its bold name while managing.
    if (manage ? host_.isSelected(preset) : active) {
        p->setPen(Qt::NoPen);
        p->setBrush(c.secondaryContainer);
        p->drawRoundedRect(back, 8, 8);
    } else if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(c.surfaceContainerLow);
        p->drawRoundedRect(back, 8, 8);
    }
    if (manage)
        paintCheck(p, g.check,
                   preset.isStandard() ? std::nullopt
                                       : std::optional(host_.isSelected(preset) ? Qt::Checked : Qt::Unchecked));
    paintThumbnail(p, g.thumbnail, preset);

    QFont name = option.font;
    name.setWeight(active ? QFont::Bold : QFont::Normal);
    const QString label = presetGroupLabel(s, preset);
    // A hit without a group has an empty label and keeps its name centred on a single line.
    const bool twoLines = row.showGroup && !label.isEmpty();
    QFont small = option.font;
    small.setPixelSize(12);
    const QFontMetrics nm(name), sm(small);
    QRect nameBox = g.text, labelBox;
    if (twoLines) {
        // Centres the two lines as one block. With a middle of 28 and heights of 18 and 16, the
        // name starts at 11 and the label at 29.
        const int top = g.text.center().y() - (nm.height() + sm.height()) / 2;
        nameBox = QRect(g.text.left(), top, g.text.width(), nm.height());
        labelBox = QRect(g.text.left(), top + nm.height(), g.text.width(), sm.height());
    }
    p->setFont(name);
    p->setPen(c.onSurface);
    p->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft,
                nm.elidedText(presetName(s, preset.name(), preset.isStandard()), Qt::ElideRight, nameBox.width()));
    if (twoLines) {
        p->setFont(small);
        p->setPen(c.onSurfaceVariant);
        p->drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft, sm.elidedText(label, Qt::ElideRight, labelBox.width()));
    }
    if (!manage && active) paintGlyph(p, g.mark, QStringLiteral("check"), 18, c.primary);
    const bool favorite = host_.isFavorite(preset);
    paintGlyph(p, g.favorite, favorite ? QStringLiteral("star") : QStringLiteral("star_border"), 20,
               favorite ? c.primary : c.onSurfaceVariant);
    paintGlyph(p, g.menu, QStringLiteral("more_vert"), 20, c.onSurfaceVariant);
}

void PresetListDelegate::paintThumbnail(QPainter* p, const QRect& box, const DevelopPreset& preset) const {
    const ColorScheme& c = colors();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), PresetListMetrics::thumbnailRadius, PresetListMetrics::thumbnailRadius);
    p->save();
    // Rounds the corners of whatever is drawn next, fill and image alike; the restore at the end
    // lifts the clip.
    p->setClipPath(clip);
    if (!host_.hasPhoto()) {
        p->fillRect(box, c.surfaceContainerHighest);
        paintGlyph(p, box, QStringLiteral("auto_awesome"), 18, c.onSurfaceVariant);
    } else {
        // The black stays visible while the host has no image to give for this preset.
        p->fillRect(box, Qt::black);
        const qreal ratio = p->device()->devicePixelRatioF();
        // Asks for device pixels, so the picture stays sharp on a dense screen: a box 40 wide at a
        // ratio of 2 asks for 80. It is then drawn into the box at its logical size.
        const QImage image = host_.thumbnail(preset, (QSizeF(box.size()) * ratio).toSize());
        if (!image.isNull()) p->drawImage(QRectF(box), image);
    }
    p->restore();
}

// ---- view ------------------------------------------------------------------

PresetListView::PresetListView(PresetListHost& host, QWidget* parent)
    : QListView(parent), host_(host), model_(new PresetListModel(this)), longPress_(new QTimer(this)) {
    setObjectName(QStringLiteral("presetList"));
    setModel(model_);
    setItemDelegate(new PresetListDelegate(host_, this));
    makeRowList(this);
    // Rows are laid out in batches, so a long list shows before all rows are measured.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    longPress_->setSingleShot(true);
    longPress_->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(longPress_, &QTimer::timeout, this, [this] {
        // The row may have gone in a reset since the press, or manage mode may have begun; either
        // way there is nothing to preview.
        if (!pressed_.isValid() || host_.managing()) return;
        // Set before the signal, so that a list change caused by a listener does not let
        // refreshHover replace the preview.
        longPressing_ = true;
        emit previewRow(pressed_.row());
    });
    // Rows moving under a resting pointer (a scroll, a rebuilt list) change
    // which preset it rests on.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PresetListView::refreshHover);
    connect(model_, &QAbstractItemModel::modelReset, this, &PresetListView::refreshHover);
    connect(model_, &QAbstractItemModel::dataChanged, this, &PresetListView::refreshHover);
    // A rebuilt list (a section opened or closed by Enter, a new favourite)
    // would drop the keyboard's row, and the next arrow would start again at
    // the top; it goes back to the row showing the same thing.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Has to be read before the reset, while the row numbers still belong to the old items.
        currentPlace_ = currentIndex().isValid() ? placeOf(currentIndex().row()) : QString();
    });
    // Connected after setModel, so the view's own handling of the reset, which clears the current
    // index, runs first and does not undo the row chosen here.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        const QString place = std::exchange(currentPlace_, QString());
        if (place.isEmpty()) return;
        for (int row = 0; row < model_->rowCount(); ++row) {
            if (placeOf(row) == place) {
                // The first row with the same place wins. If there is none, for instance because
                // its section was closed, no row is made current.
                setCurrentIndex(model_->index(row));
                return;
            }
        }
    });
}

// Names what a row shows, independent of its number. Headers and presets get different first
// words, so a section key can never be taken for a preset.
QString PresetListView::placeOf(int row) const {
    const PresetListItem& item = model_->item(row);
    if (const auto* section = std::get_if<PresetSectionItem>(&item)) return QStringLiteral("section\n") + section->key;
    const auto* preset = std::get_if<PresetRowItem>(&item);
    // A note has no place, and the empty string tells the reset handler to look for nothing.
    if (!preset) return {};
    // A preset can be listed in several sections (favourites, recent, its group).
    QString sectionKey;
    // The nearest header above is the section the row belongs to. Search results have no headers,
    // so their section key stays empty.
    for (int above = row - 1; above >= 0; --above) {
        if (const auto* section = std::get_if<PresetSectionItem>(&model_->item(above))) {
            sectionKey = section->key;
            break;
        }
    }
    // Warm among the favourites and Warm in the group Film differ in the middle part, "favorites"
    // against "group:film", so the keyboard stays in the section it was in.
    return QStringLiteral("preset\n") + sectionKey + QStringLiteral("\n") + preset->preset.name();
}

// Takes viewport coordinates. What is not a button counts as body, thumbnail and active mark
// included; notes and the space below the rows give none.
PresetListPart PresetListView::partAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return PresetListPart::none;
    const QRect rect = visualRect(index);
    const PresetListItem& item = model_->item(index.row());
    const bool manage = host_.managing();
    if (const auto* section = std::get_if<PresetSectionItem>(&item)) {
        const SectionRowGeometry g = sectionRowGeometry(rect, manage, section->key == PresetSectionKey::favorites);
        if (manage && g.check.contains(point)) return PresetListPart::check;
        // In a section without a group the menu's place is plain body, so a click there acts like
        // one on the title.
        if (section->group && g.menu.contains(point)) return PresetListPart::menu;
        return PresetListPart::body;
    }
    if (std::holds_alternative<PresetRowItem>(item)) {
        const PresetRowGeometry g = presetRowGeometry(rect, manage);
        if (manage && g.check.contains(point)) return PresetListPart::check;
        if (g.favorite.contains(point)) return PresetListPart::favorite;
        if (g.menu.contains(point)) return PresetListPart::menu;
        return PresetListPart::body;
    }
    return PresetListPart::none;
}

// The reverse of partAt, but for the body it gives just the text rectangle, though partAt accepts
// more. A part the row does not have gives an empty rectangle.
QRect PresetListView::partRect(int row, PresetListPart part) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const QRect rect = visualRect(model_->index(row));
    if (rect.isEmpty()) return {};
    const PresetListItem& item = model_->item(row);
    const bool manage = host_.managing();
    if (const auto* section = std::get_if<PresetSectionItem>(&item)) {
        const SectionRowGeometry g = sectionRowGeometry(rect, manage, section->key == PresetSectionKey::favorites);
        switch (part) {
        case PresetListPart::body: return g.text;
        case PresetListPart::check: return manage ? g.check : QRect();
        case PresetListPart::menu: return section->group ? g.menu : QRect();
        default: return {};
        }
    }
    if (std::holds_alternative<PresetRowItem>(item)) {
        const PresetRowGeometry g = presetRowGeometry(rect, manage);
        switch (part) {
        case PresetListPart::body: return g.text;
        case PresetListPart::check: return manage ? g.check : QRect();
        case PresetListPart::favorite: return g.favorite;
        case PresetListPart::menu: return g.menu;
        default: return {};
        }
    }
    return {};
}

std::optional<int> PresetListView::presetRowAt(const QPoint& point) const {
    // Manage mode has no previews, so no row counts as hovered and no long press starts.
    if (host_.managing()) return std::nullopt;
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !std::holds_alternative<PresetRowItem>(model_->item(index.row()))) return std::nullopt;
    return index.row();
}

void PresetListView::hover(std::optional<int> row) {
    // Only going from nothing to nothing is dropped. The same row number is announced again on
    // purpose, since after a rebuild it may show another preset.
    if (row == hovered_ && !row) return;
    hovered_ = row;
    emit previewRow(row);
}

void PresetListView::refreshHover() {
    // A long press keeps its preview while rows move. Without a known pointer position there is
    // nothing to look up.
    if (longPressing_ || !pointer_) return;
    hover(presetRowAt(*pointer_));
}

void PresetListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // Kept as a persistent index, which becomes invalid if the list is reset before the button is
    // released.
    pressed_ = indexAt(at);
    pressedPart_ = partAt(at);
    longPressing_ = false;
    // presetRowAt leaves out headers and manage mode, so the timer runs for a preset's body alone;
    // holding a button such as the star does nothing special.
    if (pressedPart_ == PresetListPart::body && presetRowAt(at)) longPress_->start();
}

void PresetListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    longPress_->stop();
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    const PresetListPart part = partAt(at);
    // The press state is copied and cleared before any signal goes out, so a listener that
    // rebuilds the list or opens a menu finds no press under way.
    const bool wasLongPress = longPressing_;
    longPressing_ = false;
    const QPersistentModelIndex pressed = pressed_;
    pressed_ = QPersistentModelIndex();
    if (wasLongPress) {
        // A long press only previews; it ends like the pointer leaving.
        hovered_.reset();
        // Emitted directly: the timer announced its row without setting hovered_, so hover could
        // take this for no change and stay silent. With hovered_ empty, the next move over the
        // same row previews it again.
        emit previewRow(std::nullopt);
        return;
    }
    // A click counts when press and release hit the same part of the same row; pressing the star
    // and letting go on the menu does nothing.
    if (pressed.isValid() && pressed == index && part == pressedPart_ && part != PresetListPart::none)
        emit partClicked(index.row(), part, event->globalPosition().toPoint());
}

void PresetListView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    // Remembered for refreshHover, which has no mouse event to take a position from.
    pointer_ = at;
    // Reaching another row before the interval is over means dragging, not holding.
    if (longPress_->isActive() && pressed_.isValid() && indexAt(at) != pressed_) longPress_->stop();
    if (longPressing_) {
        // Dragged off the row: the long press is cancelled.
        if (indexAt(at) != pressed_) {
            longPressing_ = false;
            // Without a pressed row the coming release reports no click, even if the pointer
            // returns to where it started.
            pressed_ = QPersistentModelIndex();
            hover(presetRowAt(at));
        }
        return;
    }
    const std::optional<int> row = presetRowAt(at);
    // Moves within one row are filtered here, because hover itself would announce the row each
    // time.
    if (row != hovered_) hover(row);
}

void PresetListView::pointerLeft() {
    // Otherwise a later scroll or rebuild would preview the row under a pointer that is no longer
    // there.
    pointer_.reset();
    longPress_->stop();
    longPressing_ = false;
    if (hovered_) {
        hovered_.reset();
        emit previewRow(std::nullopt);
    }
}

void PresetListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
        emit rowTriggered(currentIndex().row());
        // The key is not passed on, so QListView does not also activate the row or change the
        // selection with it.
        return;
    }
    QListView::keyPressEvent(event);
}

bool PresetListView::viewportEvent(QEvent* event) {
    // Not returned here: the event still goes on to QListView, which does its own work on leaving.
    if (event->type() == QEvent::Leave) pointerLeft();
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const PresetListPart part = partAt(help->pos());
        const AppLocalizations& s = currentStrings();
        // Stays empty over a body, a check box or a note, and that hides a tip still showing from
        // a neighbouring part.
        QString tip;
        if (index.isValid()) {
            const PresetListItem& item = model_->item(index.row());
            if (const auto* row = std::get_if<PresetRowItem>(&item)) {
                if (part == PresetListPart::favorite)
                    tip = host_.isFavorite(row->preset) ? s.pick("Remove from favorites", "Uit favorieten verwijderen")
                                                        : s.pick("Add to favorites", "Aan favorieten toevoegen");
                else if (part == PresetListPart::menu)
                    tip = s.pick("Preset options", "Opties voor voorinstelling");
            } else if (std::holds_alternative<PresetSectionItem>(item) && part == PresetListPart::menu) {
                tip = s.pick("More preset options", "Meer opties voor voorinstellingen");
            }
        }
        // Fixed texts only: names never reach a tooltip, which would read them as rich text.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), partRect(index.row(), part));
        // Handled in full, so QListView does not ask the model for a tooltip. The rectangle given
        // above makes the tip vanish once the pointer leaves that part.
        return true;
    }
    return QListView::viewportEvent(event);
}

void PresetListView::turnChevron(const QString& key, bool open) {
    // A second toggle within the 150 ms replaces the running animation. It is deleted later rather
    // than at once, as this call may come from one of its own signals.
    if (QVariantAnimation* old = chevrons_.take(key)) old->deleteLater();
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(150);
    turn->setStartValue(open ? 0.0 : 1.0);
    turn->setEndValue(open ? 1.0 : 0.0);
    connect(turn, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(turn, &QVariantAnimation::finished, this, [this, key, turn] {
        // A replaced animation can still finish before it is deleted; the comparison stops it from
        // removing its successor.
        if (chevrons_.value(key) == turn) chevrons_.remove(key);
        turn->deleteLater();
        viewport()->update();
    });
    chevrons_.insert(key, turn);
    turn->start();
}

double PresetListView::chevronTurn(const QString& key, bool open) const {
    // A running turn wins over `open`. Once it is removed, the value below equals its end value,
    // so the chevron does not jump.
    if (const QVariantAnimation* turn = chevrons_.value(key)) return turn->currentValue().toDouble();
    return open ? 1.0 : 0.0;
}
