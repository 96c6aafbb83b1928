/*
 * Builds the widgets that show a camera's exposure settings and fire its shutter. Each reads the
 * tether controller, listens to its change signals and redraws itself in its own refresh method.
 * Tiles in a strip or a grid hold a copy of one property; a click on one opens a picker sheet, and
 * a choice there goes to the controller's setProperty. The new value comes back through
 * propertiesChanged, which updates the tiles in place while the set of properties stays the same,
 * so the keyboard focus survives. The controller is held by reference throughout and must outlive
 * these widgets and sheets.
 */
#include "ui/tether/camera_controls.h"

#include "base/async.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/overlays.h"
#include "kit/progress_ring.h"
#include "kit/tab_order.h"
#include "l10n/app_localizations.h"
#include "state/tether_controller.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text keeps QLabel from reading markup into a string that happens to look like HTML.
QLabel* _plain(const QString& text, QWidget* parent, const char* objectName) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

// Mouse events pass through the children to the button itself, so a press on the label or icon
// counts as a press on the button. It reaches only the descendants that exist at the time of the
// call, so call it after they have all been made.
void _transparent(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The same values, compared by content (the records compare their lists by identity).
bool _sameProperties(const std::vector<wire::CameraPropertyInfo>& a, const std::vector<wire::CameraPropertyInfo>& b) {
    // A missing options list and an empty one count as the same, since neither gives anything to
    // pick. A missing list against one with two entries differs, and two filled lists are compared
    // entry by entry.
    auto same = [](const wire::CameraPropertyInfo& x, const wire::CameraPropertyInfo& y) {
        const bool xo = x.options && !x.options->empty(), yo = y.options && !y.options->empty();
        const bool options = (!xo && !yo) || (x.options && y.options && *x.options == *y.options);
        return x.kind == y.kind && x.name == y.name && x.current == y.current && x.writable == y.writable && options;
    };
    // The form of std::equal with both ends also gives false for lists of different length.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// The same properties in the same order, whatever their values: the tiles
// shown can take the new values in place.
bool _sameKinds(const std::vector<wire::CameraPropertyInfo>& a, const std::vector<wire::CameraPropertyInfo>& b) {
    // True only for lists of equal length, which lets the callers use one index for the tiles
    // shown and the new properties.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const wire::CameraPropertyInfo& x, const wire::CameraPropertyInfo& y) { return x.kind == y.kind; });
}

// The item beside `from` in the wrapping rows of `items`, for an arrow key:
// Left and Right the one before and after, Up and Down the nearest in the
// row above or below. None at the edges.
QWidget* _beside(const QList<QWidget*>& items, QWidget* from, int key) {
    // The index runs across the rows, so Left on the first item of a row goes to the last item of
    // the row above. An item that is not in the list has no neighbour.
    const qsizetype at = items.indexOf(from);
    if (at < 0) return nullptr;
    if (key == Qt::Key_Left) return at > 0 ? items[at - 1] : nullptr;
    if (key == Qt::Key_Right) return at + 1 < items.size() ? items[at + 1] : nullptr;
    const QRect here = from->geometry();
    // Items of one row share their top edge.
    std::optional<int> row;
    // Finds the top edge of the closest row in the wanted direction. With rows at 0, 64 and 128,
    // Up from 128 first takes 0 and then replaces it with 64; Down from 128 finds none and leaves
    // row empty.
    for (QWidget* item : items) {
        const int top = item->geometry().top();
        if (key == Qt::Key_Up ? top < here.top() && (!row || top > *row) : top > here.top() && (!row || top < *row))
            row = top;
    }
    QWidget* nearest = nullptr;
    // Compares horizontal centres within that row. The strict comparison keeps the earlier item on
    // a tie, and without a row every item is skipped, which gives null.
    for (QWidget* item : items) {
        if (!row || item->geometry().top() != *row) continue;
        if (!nearest || std::abs(item->geometry().center().x() - here.center().x()) <
                            std::abs(nearest->geometry().center().x() - here.center().x()))
            nearest = item;
    }
    return nearest;
}

// An arrow key pressed on an item of a wrapping row moves the focus to the
// item beside it, and the scroll area that holds the row shows it; at the
// edges the focus stays. Gives whether the key was taken.
bool _focusBeside(QWidget* item, QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) return false;
    // Combinations with Ctrl, Alt or Meta are left to whoever handles them as shortcuts.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Only items directly inside a FlowBox take the arrows. The strip's tiles sit in a plain row
    // widget, so there the key goes on to the button's normal handling.
    auto* box = qobject_cast<FlowBox*>(item->parentWidget());
    if (!box) return false;
    // Items that cannot take the focus are left out before the neighbour is sought, so the arrows
    // step over a tile that opens no picker: its focus policy is NoFocus.
    QList<QWidget*> reachable;
    for (QWidget* w : box->items())
        if (w->isVisibleTo(box) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) reachable.append(w);
    if (QWidget* next = _beside(reachable, item, key)) {
        next->setFocus(Qt::TabFocusReason);
        showInScrollAreas(next);
    }
    // Taken even when there is no neighbour. Otherwise QPushButton would handle the arrow itself
    // and could move the focus elsewhere.
    return true;
}

// Gives `w` the keyboard focus, and shows it in its scroll area once the
// sheet it lies on has been laid out (the rows get their places then).
void _focusOnceLaidOut(QWidget* w) {
    // Null is allowed: a picker without options has no button to focus.
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    // The timer has w as its context, so nothing runs if w is destroyed before the event loop gets
    // to it.
    QTimer::singleShot(0, w, [w] { showInScrollAreas(w); });
}

}  // namespace

std::vector<wire::CameraPropertyInfo> exposureProperties(const TetherController& tether) {
    std::vector<wire::CameraPropertyInfo> result;
    for (const auto& p : tether.properties())
        if (p.kind != wire::PropertyKind::battery) result.push_back(p);
    return result;
}

bool canPick(const wire::CameraPropertyInfo& property) {
    // A property without an options list, or with a single value, gives false even when it is
    // writable.
    return property.writable && property.options && property.options->size() >= 2;
}

// ---- PropertyTile ----

PropertyTile::PropertyTile(const wire::CameraPropertyInfo& property, TetherController& tether, std::optional<int> width,
                           QWidget* parent)
    : QPushButton(parent), property_(property), tether_(tether), width_(width) {
    setProperty("kind", "propertyTile");
    setMinimumSize(80, 56);
    if (width_) setFixedWidth(*width_);

    label_ = new ElidedLabel(QString(), this);
    label_->setObjectName(QStringLiteral("tileLabel"));
    QFont small = label_->font();
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    label_->setFont(small);
    unfold_ = new MaterialIcon(QStringLiteral("unfold_more"), 12, this);
    unfold_->setObjectName(QStringLiteral("unfoldIcon"));
    value_ = new ElidedLabel(QString(), this);
    value_->setObjectName(QStringLiteral("tileValue"));

    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    top->addWidget(label_, 1);
    top->addWidget(unfold_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    column->addLayout(top);
    column->addWidget(value_);
    // Comes after all children are made, because it only reaches those that exist.
    _transparent(this);
    _show();

    connect(this, &QPushButton::clicked, this, [this] {
        // Tested again at each click, since setCameraProperty can turn a tile that could open the
        // picker into one that cannot, and back.
        if (tappable()) showPropertyPicker(this, tether_, property_);
    });
}

// Keeps the widget and its focus. The minimum width is not touched here; the strip sets it again
// itself after this call.
void PropertyTile::setCameraProperty(const wire::CameraPropertyInfo& property) {
    property_ = property;
    _show();
}

void PropertyTile::_show() {
    const AppLocalizations& s = currentStrings();
    const bool tap = tappable();
    // The property is still unset on the call from the constructor, so that call does not
    // repolish. Later calls do so only when the state flips, because Qt does not reapply a style
    // sheet by itself when a dynamic property changes.
    const QVariant was = property("tappable");
    setProperty("tappable", tap);
    if (was.isValid() && was.toBool() != tap) repolish(this);
    setCursor(tap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // This policy is also what _focusBeside tests to decide whether the arrows may stop here.
    setFocusPolicy(tap ? Qt::StrongFocus : Qt::NoFocus);
    label_->setText(propertyLabel(s, property_.kind));
    setShown(unfold_, tap);
    value_->setText(cameraTerm(s, property_.current.label));
    setPlainToolTip(this, labelText() + QStringLiteral(": ") + valueText());
    setAccessibleName(labelText() + QStringLiteral(": ") + valueText());
    updateGeometry();
}

void PropertyTile::keyPressEvent(QKeyEvent* event) {
    // In a sheet; on the home page the arrows browse the photos before
    // they come here.
    if (_focusBeside(this, event)) return;
    QPushButton::keyPressEvent(event);
}

QString PropertyTile::labelText() const { return label_->text(); }
QString PropertyTile::valueText() const { return value_->text(); }
// isHidden() reads the icon's own flag, so the answer is also right while the tile itself is not
// on screen.
bool PropertyTile::showsUnfoldIcon() const { return !unfold_->isHidden(); }

// The labels are polished first so that they are measured with the style sheet's font. The 24 is
// the left and right margin of 12 each, and the 2 is the spacing before the icon. With a label of
// 50, an icon of 12 and a value of 40, the content is 64 + 24 = 88; without the icon it would be
// 74, which is raised to 80.
QSize PropertyTile::sizeHint() const {
    if (width_) return {*width_, 56};
    ensurePolished();
    label_->ensurePolished();
    value_->ensurePolished();
    const int label = label_->sizeHint().width() + (tappable() ? unfold_->width() + 2 : 0);
    const int content = std::max(label, value_->sizeHint().width()) + 24;
    return {std::max(80, content), 56};
}

// ---- PropertyStrip ----

PropertyStrip::PropertyStrip(TetherController& tether, QWidget* parent)
    : QScrollArea(parent), tether_(tether), row_(new QWidget) {
    setObjectName(QStringLiteral("propertyStrip"));
    row_->setObjectName(QStringLiteral("propertyStripRow"));
    setFrameShape(QFrame::NoFrame);
    // A bar would take half the strip's height; the wheel scrolls it sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(8);
    // The stretch stays last in the row and keeps the tiles to the left; _refresh inserts in front
    // of it.
    layout->addStretch();
    setWidget(row_);
    makeTransparent(this);
    connect(&tether_, &TetherController::propertiesChanged, this, &PropertyStrip::_refresh);
    _refresh();
}

// Gives the tiles in the order they were created, which is the order of shown_; _refresh relies on
// that to match them by index. While the strip itself is not visible, hidden tiles count too.
std::vector<PropertyTile*> PropertyStrip::tiles() const {
    std::vector<PropertyTile*> result;
    for (PropertyTile* t : row_->findChildren<PropertyTile*>(QString(), Qt::FindDirectChildrenOnly))
        if (!t->isHidden() || !isVisible()) result.push_back(t);
    return result;
}

void PropertyStrip::_refresh() {
    auto properties = exposureProperties(tether_);
    const bool first = row_->property("built").isNull();
    // The "built" mark lets the first run through even when there are no properties. Without it an
    // empty list would equal the empty shown_, and the height and visibility at the end would not
    // be set.
    if (!first && _sameProperties(properties, shown_)) return;
    row_->setProperty("built", true);
    const bool inPlace = !first && _sameKinds(properties, shown_);
    shown_ = properties;
    if (inPlace) {
        // A new value: the tiles stay, and so does the keyboard focus on one.
        const std::vector<PropertyTile*> shownTiles = tiles();
        for (size_t i = 0; i < shownTiles.size(); ++i) {
            shownTiles[i]->setCameraProperty(properties[i]);
            // The natural width follows the text, so a longer or shorter value needs a new
            // minimum.
            shownTiles[i]->setMinimumWidth(shownTiles[i]->sizeHint().width());
        }
        return;
    }
    auto* layout = static_cast<QHBoxLayout*>(row_->layout());
    // Taking away the parent removes the tile from findChildren at once, so tiles() does not
    // return it any more. The deletion itself waits for the event loop, so a tile is not destroyed
    // in the middle of its own event.
    for (PropertyTile* t : row_->findChildren<PropertyTile*>(QString(), Qt::FindDirectChildrenOnly)) {
        layout->removeWidget(t);
        t->setParent(nullptr);
        t->deleteLater();
    }
    int at = 0;
    for (const auto& p : properties) {
        auto* tile = new PropertyTile(p, tether_, std::nullopt, row_);
        // The row scrolls rather than squeezing its tiles below their natural width.
        tile->setMinimumWidth(tile->sizeHint().width());
        layout->insertWidget(at++, tile);
    }
    // Nothing (zero size) without a property to show.
    setFixedHeight(properties.empty() ? 0 : 64);
    setVisible(!properties.empty());
}

// A sideways movement goes before a vertical one. One notch of a usual wheel is 120 units, so it
// scrolls 60 pixels, and turning it up moves the row towards its start. Accepting the event keeps
// a surrounding scroll area from moving as well.
void PropertyStrip::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const int steps = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps / 2);
    event->accept();
}

// ---- PropertyGrid ----

PropertyGrid::PropertyGrid(TetherController& tether, QWidget* parent) : FlowBox(8, parent), tether_(tether) {
    setObjectName(QStringLiteral("propertyGrid"));
    connect(&tether_, &TetherController::propertiesChanged, this, &PropertyGrid::_refresh);
    _refresh();
}

// One column per 150 pixels, held between 2 and 4: 348 gives 2, 460 gives 3, and 900 would give 6
// but stays at 4.
int PropertyGrid::columnsFor(int width) { return std::clamp(width / 150, 2, 4); }

int PropertyGrid::tileWidthFor(int width) {
    const int n = columnsFor(width);
    // The gaps of 8 between the columns come off first: 348 gives (348 - 8) / 2 = 170, and 460
    // gives (460 - 16) / 3 = 148.
    return (width - 8 * (n - 1)) / n;
}

// A width below the gaps makes the division negative, as 0 gives -4, so the result is held at 1 or
// more.
int PropertyGrid::itemWidth(int width) const { return std::max(1, tileWidthFor(width)); }

std::vector<PropertyTile*> PropertyGrid::tiles() const {
    std::vector<PropertyTile*> result;
    // The cast is unchecked and holds because _refresh adds nothing but PropertyTile items; keep
    // it so.
    for (QWidget* item : items()) result.push_back(static_cast<PropertyTile*>(item));
    return result;
}

void PropertyGrid::_refresh() {
    auto properties = exposureProperties(tether_);
    // An empty grid skips both shortcuts and goes to the rebuild, which adds nothing when there
    // are no properties.
    if (!items().isEmpty() && _sameProperties(properties, shown_)) return;
    if (!items().isEmpty() && _sameKinds(properties, shown_)) {
        // A new value: the tiles stay, and so does the keyboard focus on one
        // (the tile a picker gives it back to).
        shown_ = properties;
        const std::vector<PropertyTile*> shownTiles = tiles();
        for (size_t i = 0; i < shownTiles.size(); ++i) shownTiles[i]->setCameraProperty(properties[i]);
        return;
    }
    shown_ = properties;
    // Another set of properties: the tile of the same kind takes the focus
    // of the one that goes.
    std::optional<wire::PropertyKind> focusedKind;
    // Must be read before clearItems, while the focused tile is still among the items.
    for (PropertyTile* t : tiles())
        if (t->hasFocus()) focusedKind = t->cameraProperty().kind;
    clearItems();
    // Before the grid has a width, 348 is assumed, which makes two columns of 170.
    const int tile = tileWidthFor(width() > 0 ? width() : 348);
    for (const auto& p : properties) addItem(new PropertyTile(p, tether_, tile));
    if (width() > 0) place(width(), true);
    if (focusedKind) {
        // A tile that no longer opens a picker is passed over, in line with its focus policy.
        for (PropertyTile* t : tiles())
            if (t->cameraProperty().kind == *focusedKind && t->tappable()) t->setFocus(Qt::OtherFocusReason);
    }
}

// ---- picker ----

OptionButton::OptionButton(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QPushButton(label, parent) {
    setProperty("kind", "option");
    setProperty("selected", selected);
    setMinimumSize(72, 48);
    setCursor(Qt::PointingHandCursor);
    // onTap is called without a test, so it must not be empty.
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void OptionButton::keyPressEvent(QKeyEvent* event) {
    if (_focusBeside(this, event)) return;
    QPushButton::keyPressEvent(event);
}

BottomSheet* showPropertyPicker(QWidget* host, TetherController& tether, const wire::CameraPropertyInfo& property) {
    const AppLocalizations& s = currentStrings();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_plain(propertyLabel(s, property.kind), content, "sheetTitle"));
    auto* flow = new FlowBox(8);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(flow);
    makeTransparent(scroll);
    column->addWidget(scroll, 1);

    // Filled in once the sheet exists; a tap after it closed changes nothing.
    auto guard = std::make_shared<QPointer<BottomSheet>>();
    // Value and kind are copied because the taps come long after this call, when the tile that
    // owns the property may show another value or be gone.
    const int64_t current = property.current.value;
    const wire::PropertyKind kind = property.kind;
    OptionButton* shown = nullptr;
    if (property.options) {
        for (const auto& option : *property.options) {
            const int64_t value = option.value;
            auto onTap = [&tether, guard, kind, value, current] {
                // Picking the value that was current at opening only closes the sheet. Another
                // value is sent without waiting for the result, so the sheet closes either way.
                // The shared pointer is needed because the buttons are made before the sheet, and
                // it turns null once the sheet is deleted.
                if (value != current) async::fireAndForget(tether.setProperty(kind, value), "set property");
                if (*guard) (*guard)->dismiss();
            };
            auto* button = new OptionButton(cameraTerm(s, option.label), value == current, onTap);
            flow->addItem(button);
            // Starts with the first button and moves to the one holding the current value. With
            // values 1, 2 and 3 and 2 current, it ends on the second; if none matches it stays on
            // the first.
            if (!shown || value == current) shown = button;
        }
    }
    // Room for every row up to the sheet's limit; the rest scrolls.
    const int width = std::min(640, host->window()->width()) - 32;
    // In a window of 1000 by 800 the rows are measured at 640 - 32 = 608 wide, and the height may
    // reach 600 - 80 = 520. The 0.75 here goes with the maxHeightFraction given to the sheet
    // below; change both together.
    scroll->setFixedHeight(std::min(flow->heightForWidth(width) + 2, int(host->window()->height() * 0.75) - 80));
    BottomSheet* sheet = BottomSheet::open(host, content, {.maxWidth = 640, .maxHeightFraction = 0.75});
    *guard = sheet;
    // The keyboard starts on the current value (or the first): the arrows
    // go from there, Enter picks, Esc closes, and the keyboard goes back to
    // what opened the sheet.
    _focusOnceLaidOut(shown);
    return sheet;
}

BottomSheet* showExposureSheet(QWidget* host, TetherController& tether) {
    const AppLocalizations& s = currentStrings();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* hint = _plain(s.pick("Connect a camera to change its settings.",
                               "Verbind een camera om de instellingen te wijzigen."),
                        content, "secondary");
    hint->setWordWrap(true);
    auto* grid = new PropertyGrid(tether);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(grid);
    makeTransparent(scroll);
    column->addWidget(hint);
    column->addWidget(scroll, 1);
    // Runs again at each change of the properties and reads host's window each time, so host has
    // to live as long as the sheet's content.
    auto refresh = [&tether, hint, scroll, grid, host] {
        // Counts every property, the battery included, while the grid leaves the battery out. A
        // camera that reports only its battery therefore gets neither the hint nor a tile.
        const bool none = tether.properties().empty();
        hint->setVisible(none);
        scroll->setVisible(!none);
        const int width = std::min(640, host->window()->width()) - 32;
        const int limit = int(host->window()->height() * 0.9) - 80;
        // In a window 800 high the limit is 720 - 80 = 640; beyond that the grid scrolls.
        scroll->setFixedHeight(none ? 0 : std::min(grid->heightForWidth(width) + 2, limit));
    };
    // The grid connected to the same signal in its constructor, and Qt calls slots in the order of
    // connection. So the grid has its new tiles before their height is measured here. With content
    // as the context, the connection ends when the content is destroyed.
    QObject::connect(&tether, &TetherController::propertiesChanged, content, refresh);
    // Sets the first visibility and height before the sheet is opened around the content.
    refresh();
    BottomSheet* sheet = BottomSheet::open(host, content);
    // The keyboard starts on the first tile that opens a picker.
    const auto tiles = grid->tiles();
    const auto first = std::find_if(tiles.begin(), tiles.end(), [](PropertyTile* t) { return t->tappable(); });
    // When no tile opens a picker, the focus is not moved.
    if (first != tiles.end()) _focusOnceLaidOut(*first);
    return sheet;
}

// ---- ShutterButton ----

ShutterButton::ShutterButton(TetherController& tether, int size, QWidget* parent)
    : QAbstractButton(parent), tether_(tether), size_(size),
      ring_(new ProgressRing(size, 0.05 * size, this)) {
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    const QString text = currentStrings().pick("Capture", "Opname");
    setToolTip(text);
    setAccessibleName(text);
    ring_->move(0, 0);
    ring_->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The status is read at the click itself. Being busy is not tested, so each click while
        // connected asks for a capture.
        if (tether_.status() == ConnectionStatus::connected) async::fireAndForget(tether_.capture(), "capture");
    });
    tether_.onChanges({&TetherController::statusChanged, &TetherController::captureChanged}, this,
                      &ShutterButton::_refresh);
    _refresh();
}

// A download still under way keeps the ring turning after the capture itself has ended.
bool ShutterButton::busy() const { return tether_.capturing() || tether_.downloading().has_value(); }

void ShutterButton::_refresh() {
    // Being busy never disables it: a further tap asks for another capture.
    setEnabled(tether_.status() == ConnectionStatus::connected);
    setShown(ring_, busy());
    // paintEvent reads the connection status directly, so a change of it needs a repaint.
    update();
}

// All measures are fractions of the size. At 100 the ring is 6 wide and its path lies 3 inside the
// edge, so the stroke is not cut off. The disc starts 12 from the edge, is 76 across and leaves a
// gap of 6 to the ring; the icon is 38 pixels high.
void ShutterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool connected = tether_.status() == ConnectionStatus::connected;
    const double s = size_;
    const QRectF all(0, 0, s, s);
    QColor ring = primary_;
    ring.setAlphaF(0.35);
    const double ringWidth = 0.06 * s;
    p.setPen(QPen(connected ? ring : idleRing_, ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(all.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2));
    const double inset = 0.12 * s;
    QColor disc = connected ? primary_ : idleDisc_;
    if (isDown()) disc = disc.darker(110);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(all.adjusted(inset, inset, -inset, -inset));
    QFont f(iconFontFamily());
    f.setPixelSize(int(0.38 * s));
    p.setFont(f);
    p.setPen(connected ? onPrimary_ : idleIcon_);
    // The icon is drawn as text: its name, set in the icon font.
    p.drawText(all, Qt::AlignCenter, QStringLiteral("photo_camera"));
}

// ---- BarButton ----

BarButton::BarButton(const QString& icon, const QString& label, std::function<void()> onTap, bool active,
                     int minHeight, QWidget* parent)
    : QPushButton(parent), icon_(new MaterialIcon(icon, 26, this)), label_(new ElidedLabel(label, this, 2)) {
    setProperty("kind", "barButton");
    setMinimumSize(72, minHeight);
    setCursor(Qt::PointingHandCursor);
    icon_->setObjectName(QStringLiteral("barIcon"));
    label_->setObjectName(QStringLiteral("barLabel"));
    label_->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 6, 2, 6);
    column->setSpacing(2);
    column->addStretch();
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(label_);
    column->addStretch();
    _transparent(this);
    connect(this, &QPushButton::clicked, this, [this] {
        // Calls a copy, because the action may lead to setContent, which replaces onTap_ while it
        // is still running. The live-view button does this when the controller reports a change.
        if (auto tap = onTap_) tap();
    });
    setContent(icon, label, std::move(onTap), active);
}

QSize BarButton::sizeHint() const {
    label_->ensurePolished();  // the style sheet sets the label's size
    const QMargins m = layout()->contentsMargins();
    // The widest of three: the set minimum, the label on one line with its margins of 2 each side,
    // and what the layout needs. A label of 90 gives 94, above the minimum of 72. The height then
    // follows from that width.
    const int width = std::max({minimumWidth(), label_->sizeHint().width() + m.left() + m.right(),
                                layout()->minimumSize().width()});
    return {width, heightForWidth(width)};
}

// QPushButton would work out its hint from its own text, which is empty here, so the layout's
// minimum is used.
QSize BarButton::minimumSizeHint() const {
    return {std::max(minimumWidth(), layout()->minimumSize().width()),
            std::max(minimumHeight(), layout()->minimumSize().height())};
}

int BarButton::heightForWidth(int width) const {
    label_->ensurePolished();
    // The layout's height for this width includes its margins and the extra line of a wrapped
    // label.
    return std::max(minimumHeight(), layout()->totalHeightForWidth(width));
}

void BarButton::setContent(const QString& icon, const QString& label, std::function<void()> onTap, bool active) {
    icon_->setIcon(icon);
    label_->setText(label);
    setAccessibleName(label);
    onTap_ = std::move(onTap);
    // An empty action disables the button, so callers switch it off by passing none.
    setEnabled(bool(onTap_));
    // The unset property on the first call forces one round of styling. After that the button,
    // icon and label are repolished only when active changes, since the live-view button calls
    // this at each status change.
    if (property("active").isNull() || active != property("active").toBool()) {
        setProperty("active", active);
        repolish(this);
        repolish(icon_);
        repolish(label_);
    }
}

QString BarButton::iconName() const { return icon_->text(); }
QString BarButton::label() const { return label_->text(); }

LiveViewBarButton::LiveViewBarButton(TetherController& tether, int minHeight, QWidget* parent)
    : BarButton(QStringLiteral("videocam"), QString(), {}, false, minHeight, parent), tether_(tether) {
    tether_.onChanges({&TetherController::statusChanged, &TetherController::liveViewChanged}, this,
                      &LiveViewBarButton::_refresh);
    // The base was built with an empty label and no action; this fills in the real state.
    _refresh();
}

void LiveViewBarButton::_refresh() {
    const AppLocalizations& s = currentStrings();
    const bool on = tether_.liveView();
    std::function<void()> tap;
    // tap stays empty while live view is not possible, which disables the button through
    // setContent. Capturing this is fine for the lifetime, as the button itself holds the action.
    if (tether_.liveViewPossible()) tap = [this] { async::fireAndForget(tether_.toggleLiveView(), "live view"); };
    // Icon and text name what a tap will do, not the present state: while live view runs they
    // offer to stop it.
    setContent(on ? QStringLiteral("videocam_off") : QStringLiteral("videocam"),
               on ? s.pick("Stop live view", "Liveweergave stoppen") : s.pick("Live view", "Liveweergave"),
               std::move(tap), on);
}
