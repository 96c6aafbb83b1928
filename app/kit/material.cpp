/*
 * Loads the bundled fonts and the header icon, and builds the shared widgets on top of them.
 * startLoadingBundledFonts() leaves its results in two futures; loadBundledFonts() collects the
 * font family, and iconFontFamily() goes through it, so a widget that needs a glyph waits for the
 * worker if it must. Snack bars and overlays are children of the window they cover and filter its
 * events to place themselves again when it is resized. An overlay disables its siblings through a
 * ModalCover, from hold() until letGo().
 */
#include "kit/material.h"

#include "kit/camera_kit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <future>

// Q_INIT_RESOURCE can't be used inside a namespace, so this stands outside the unnamed one below.
static void _initAssets() { Q_INIT_RESOURCE(assets); }

namespace {

// Empty until loadBundledFonts() sets it; the worker hands the family over through the future and
// does not write here.
QString _iconFamily;
// The fonts being registered on a worker, started by startLoadingBundledFonts.
std::future<QString> _fontsLoading;
// The header's application icon, decoded on the same worker.
std::future<QImage> _appIconLoading;
constexpr int kAppIconSize = 32;

// Decodes the application icon at its size in the header: the asset is
// larger (and 16 bits a channel), and scaling while decoding halves the work.
QImage _decodeAppIcon(int size) {
    QImageReader reader(QStringLiteral(":/assets/icon/app_icon.png"));
    const QSize full = reader.size();
    // Fits the icon into the square without distorting it: a 1024x512 image at size 32 is decoded
    // as 32x16. When the asset can't be read the size is invalid, and read() gives a null image.
    if (full.isValid()) reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio));
    return reader.read();
}

// Registers the bundled fonts and gives the icon font's family. Thread-safe:
// QFontDatabase guards itself, and resources are read-only.
QString _registerFonts() {
    for (const char* file : {":/fonts/nunito-Regular.ttf", ":/fonts/nunito-Medium.ttf", ":/fonts/nunito-Bold.ttf",
                             ":/fonts/nunito-Extrabold.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    // On failure the id is -1, which has no families, so the fixed name below is used and the
    // result is never an empty list's first entry.
    int icons = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QStringList families = QFontDatabase::applicationFontFamilies(icons);
    return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
}

}  // namespace

void startLoadingBundledFonts() {
    // The future is valid while the result waits to be collected, and the family is set
    // afterwards, so a second call starts nothing in either state.
    if (_fontsLoading.valid() || !_iconFamily.isEmpty()) return;
    // The resources have to be registered before the workers start, as both read from them.
    _initAssets();
    _fontsLoading = std::async(std::launch::async, _registerFonts);
    _appIconLoading = std::async(std::launch::async, [] { return _decodeAppIcon(kAppIconSize); });
}

void finishLoadingBundledAssets() {
    loadBundledFonts();
    // wait() leaves the image in the future, so it can still be collected; get() would take it
    // out.
    if (_appIconLoading.valid()) _appIconLoading.wait();
}

QPixmap appIconPixmap(int size) {
    _initAssets();
    QImage image;
    if (size == kAppIconSize && _appIconLoading.valid()) {
        // Decoded once; later calls (each rebuild of the header) use the copy.
        static const QImage decoded = _appIconLoading.get();
        image = decoded;
    } else {
        image = _decodeAppIcon(size);
    }
    // The worker hands over a QImage because pixmaps belong to the GUI thread; the conversion is
    // done here. A null image gives a null pixmap.
    return QPixmap::fromImage(image);
}

// A future can be read by get() only once, and the flag ensures that. Without a started worker the
// fonts are registered on the spot. Flag and family are not guarded by a lock, so call this from
// one thread.
void loadBundledFonts() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    if (_fontsLoading.valid()) {
        _iconFamily = _fontsLoading.get();
        return;
    }
    _initAssets();
    _iconFamily = _registerFonts();
}

QString iconFontFamily() {
    loadBundledFonts();
    return _iconFamily;
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        widget->setToolTip(text);
        return;
    }
    // The paragraph tag makes Qt take the whole as rich text, in which the escaped "&lt;b&gt;"
    // shows as "<b>"; "pre" keeps line breaks and runs of spaces as they are.
    widget->setToolTip(QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>"));
}

QLabel* plainTextLabel(const QString& text, QWidget* parent, const QString& objectName, const char* tone) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(objectName);
    // Left unset without a tone, so that style rules which select on the property don't match.
    if (tone) label->setProperty("tone", tone);
    return label;
}

QToolButton* glyphButton(const QString& icon, int size, const QString& objectName, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(icon);
    // The size is in points here, unlike MaterialIcon's, which is in pixels.
    b->setFont(QFont(iconFontFamily(), size));
    b->setAutoRaise(true);
    return b;
}

MaterialIcon::MaterialIcon(const QString& name, int size, QWidget* parent) : QLabel(name, parent) {
    QFont f(iconFontFamily());
    f.setPixelSize(size);
    setFont(f);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Two pixels of room on each side of the glyph: size 20 gives a 24x24 label.
    setFixedSize(size + 4, size + 4);
    setObjectName(QStringLiteral("icon"));
}

void MaterialIcon::setColor(const QColor& color) {
    // HexArgb keeps the alpha: black at alpha 128 becomes "#80000000". The widget's own sheet also
    // wins over the application's, which a palette colour would not.
    setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

Chip::Chip(const QString& text, const QString& icon, QWidget* parent) : QPushButton(text, parent) {
    setProperty("kind", "chip");
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(32);
    if (!icon.isEmpty()) setIconName(icon);
}

// The first call creates the label and later ones change its glyph. The label is found by its
// type, so a chip should hold no other MaterialIcon.
void Chip::setIconName(const QString& icon) {
    // The icon is drawn by a child label in the icon font, left of the text.
    auto* label = findChild<MaterialIcon*>();
    if (!label) {
        label = new MaterialIcon(icon, 18, this);
        label->setObjectName(QStringLiteral("chipGlyph"));
        // Clicks on the glyph go through to the chip, which would otherwise miss them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Room for the icon left of the text (a rule of the app's style sheet).
        setProperty("withIcon", true);
    }
    label->setIcon(icon);
    placeIcon();
}

void Chip::placeIcon() {
    // Centred vertically: the 18 pixel icon has a 22 pixel label, so in a chip 32 high it sits at
    // y 5.
    if (auto* label = findChild<MaterialIcon*>()) label->move(8, (height() - label->height()) / 2);
}

void Chip::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeIcon();
}

void Chip::setHighlighted(bool on) {
    setProperty("highlighted", on);
    // Qt doesn't match the style sheet again when a dynamic property changes, so the new look
    // needs this call.
    repolish(this);
}

ChoiceChip::ChoiceChip(const QString& text, QWidget* parent) : Chip(text, {}, parent) {
    setCheckable(true);
    // Replaces the "chip" that the base constructor has just set, before the style sheet is first
    // matched.
    setProperty("kind", "choiceChip");
}

SegmentedButton::SegmentedButton(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), group_(new QButtonGroup(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    group_->setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so setSegments() can set the selection
    // without emitting selectedChanged.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::selectedChanged);
}

void SegmentedButton::setSegments(const QStringList& labels, int selected, const QStringList& icons) {
    const QPalette& palette = QApplication::palette();
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        // The old buttons go at once, not through the event loop, so don't call setSegments() from
        // a handler of selectedChanged: the clicked button would still be sending its signal.
        delete b;
    }
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QPushButton(labels[i], this);
        b->setCheckable(true);
        b->setProperty("segment", true);
        // Three labels give first, middle and last; a single one counts as first.
        b->setProperty("position", i == 0 ? "first" : i == labels.size() - 1 ? "last" : "middle");
        // An index that fits no label, such as -1, leaves every segment unchecked, and selected()
        // then gives -1.
        b->setChecked(i == selected);
        b->setCursor(Qt::PointingHandCursor);
        // The list of icons may be shorter than the labels; the remaining segments show text
        // alone. The colours are read from the palette now, so icons made earlier keep theirs
        // until the segments are set again.
        if (i < icons.size()) {
            // The primary colour on the page, the on-primary colour on the selected segment.
            b->setIcon(glyphIcon(icons[i], 18, palette.color(QPalette::ButtonText), palette.color(QPalette::Disabled,
                                 QPalette::ButtonText), palette.color(QPalette::HighlightedText)));
            b->setIconSize(QSize(18, 18));
        }
        // The id is the index, which is what lets selected(), segment() and selectedChanged speak
        // in indexes.
        group_->addButton(b, i);
        layout_->addWidget(b);
    }
}

int SegmentedButton::selected() const { return group_->checkedId(); }

// Null when no segment has this index.
QPushButton* SegmentedButton::segment(int index) const { return qobject_cast<QPushButton*>(group_->button(index)); }

Banner::Banner(const QString& icon, const QString& message, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->addWidget(new MaterialIcon(icon, 22, this));
    auto* text = new QLabel(message, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    actions_ = new QHBoxLayout;
    row->addLayout(actions_);
}

QPushButton* Banner::addAction(const QString& text, std::function<void()> onClick) {
    auto* b = new QPushButton(text, this);
    b->setProperty("kind", "text");
    // The callback must not be empty, as calling an empty std::function throws. With the banner as
    // context, the connection ends when the banner is destroyed.
    connect(b, &QPushButton::clicked, this, [onClick] { onClick(); });
    actions_->addWidget(b);
    return b;
}

SnackBar::SnackBar(QWidget* host, const QString& message, int milliseconds)
    : QFrame(host), label_(new ElidedLabel(message, this, kMaxLines)), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("snackBar"));
    label_->setObjectName(QStringLiteral("snackBarText"));
    auto* close = glyphButton(QStringLiteral("close"), 18, QStringLiteral("snackBarClose"), this);
    close->setCursor(Qt::PointingHandCursor);
    close->setAccessibleName(QStringLiteral("close"));
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        deleteLater();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(label_, 1);
    row->addWidget(close, 0, Qt::AlignVCenter);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &QObject::deleteLater);
    timer_->start(milliseconds);
    host->installEventFilter(this);
    place();
    // Qualified because the static show() of this class hides QWidget's. The bar is placed before
    // this, so it first appears where it belongs.
    QFrame::show();
    raise();
}

SnackBar* SnackBar::show(QWidget* host, const QString& message, int milliseconds) {
    QWidget* window = host->window();
    if (SnackBar* old = current(window)) {
        old->hide();
        old->deleteLater();
        // The old bar stays a child of the window until the event loop deletes it. Without its
        // name, current() no longer finds it.
        old->setObjectName(QString());
    }
    return new SnackBar(window, message, milliseconds);
}

SnackBar* SnackBar::current(QWidget* host) {
    for (SnackBar* s : host->window()->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (s->objectName() == QLatin1String("snackBar")) return s;
    return nullptr;
}

QString SnackBar::message() const { return label_->text(); }

void SnackBar::place() {
    QWidget* host = parentWidget();
    int width = std::min(560, host->width() - 32);
    // The width is fixed before the height is asked for, since the text wraps to it. A window 1000
    // wide gives 560 at x 220, one 400 wide gives 368 at x 16; the bar ends 24 above the bottom
    // edge.
    setFixedWidth(width);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - height - 24, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

ModalCover::ModalCover(QWidget* overlay) : overlay_(overlay), held_(true) {
    QWidget* window = overlay->parentWidget();
    if (!window) return;
    // Noted before anything is disabled, because Qt takes the focus away from a widget that
    // becomes disabled.
    QWidget* focused = QApplication::focusWidget();
    if (focused && window->isAncestorOf(focused) && !overlay->isAncestorOf(focused)) returnFocus_ = focused;
    for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Covers already disabled (by an earlier overlay) are that one's to enable.
        if (w == overlay || w->isWindow() || w->testAttribute(Qt::WA_Disabled)) continue;
        w->setEnabled(false);
        // Held as a QPointer, as a covered widget may be deleted before the release.
        covered_.emplace_back(w);
    }
}

ModalCover::~ModalCover() { release(); }

void ModalCover::release() {
    // Makes a second release harmless, such as the destructor's after an explicit one.
    if (!held_) return;
    held_ = false;
    QWidget* topmost = nullptr;
    for (const auto& w : covered_) {
        if (!w) continue;
        w->setEnabled(true);
        // Children are listed from the bottom of the stack to the top, so the last match is the
        // topmost. All are enabled before the focus moves, since a disabled widget can't take it.
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) topmost = w;
    }
    covered_.clear();
    // The focus goes back only from the overlay (or from nowhere): a window
    // opened on top since keeps it.
    QWidget* focused = QApplication::focusWidget();
    if (focused && !(overlay_ && (focused == overlay_ || overlay_->isAncestorOf(focused)))) return;
    if (returnFocus_ && returnFocus_->isEnabled() && returnFocus_->isVisible())
        returnFocus_->setFocus(Qt::OtherFocusReason);
    else if (topmost)
        topmost->setFocus(Qt::OtherFocusReason);
}

bool pressFocusedButton(QWidget* scope, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // Keypad Enter carries KeypadModifier, so that one is let through, and Shift too; with Ctrl,
    // Alt or Meta the key is left to others.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button || !scope->isAncestorOf(button) || !button->isEnabled()) return false;
    button->click();
    return true;
}

WindowOverlay::WindowOverlay(QWidget* window) : QWidget(window), host_(window) {
    // close() therefore deletes the layer, while hide() alone does not.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    host_->installEventFilter(this);
}

WindowOverlay::~WindowOverlay() = default;

void WindowOverlay::place() { setGeometry(0, 0, host_->width(), host_->height()); }

void WindowOverlay::hold() { cover_ = std::make_unique<ModalCover>(this); }

void WindowOverlay::letGo() {
    // Null when hold() was never called. The cover object stays until the layer is destroyed, and
    // its own release then does nothing.
    if (cover_) cover_->release();
}

void WindowOverlay::mousePressEvent(QMouseEvent* event) {
    if (!inside_) return QWidget::mousePressEvent(event);
    // The panel is a child of this layer, so its geometry and the event's position share the same
    // coordinates. A press inside the panel stops here without effect.
    if (!inside_->geometry().contains(event->position().toPoint())) dismiss();
}

void WindowOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    if (pressFocusedButton(this, event)) return;
    QWidget::keyPressEvent(event);
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

BottomSheet::BottomSheet(QWidget* host, QWidget* content, Options options)
    : WindowOverlay(host), panel_(new QFrame(this)), content_(content), options_(options) {
    setObjectName(QStringLiteral("bottomSheetBarrier"));
    setPanel(panel_);
    panel_->setObjectName(QStringLiteral("bottomSheet"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(16, 8, 16, 16);
    auto* handle = new QFrame(panel_);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setFixedSize(32, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    content_->setParent(panel_);
    column->addWidget(content_);
    // The order counts: placed before it is shown, held once shown, and focused last. With
    // setFocus() ahead of hold(), the cover would find the focus on the sheet and have no earlier
    // widget to give it back to.
    place();
    show();
    raise();
    hold();
    setFocus();
}

BottomSheet* BottomSheet::open(QWidget* host, QWidget* content, Options options) {
    return new BottomSheet(host->window(), content, options);
}

BottomSheet* BottomSheet::current(QWidget* host) {
    // A dismissed sheet lives on until the event loop deletes it; the visibility test leaves it
    // out.
    for (BottomSheet* s : host->window()->findChildren<BottomSheet*>(QString(), Qt::FindDirectChildrenOnly))
        if (s->isVisible()) return s;
    return nullptr;
}

void BottomSheet::dismiss() {
    // A second call, for instance from a handler of closed(), ends here, as the sheet is hidden
    // before the signal goes out.
    if (!isVisible()) return;
    letGo();
    hide();
    emit closed();
    // Deletes the sheet through WA_DeleteOnClose, after the handlers of closed() have run, so they
    // can still read its content.
    close();
}

void BottomSheet::place() {
    WindowOverlay::place();
    const QWidget* window = host();
    int width = std::min(options_.maxWidth, window->width());
    int maxHeight = int(window->height() * options_.maxHeightFraction);
    int height = std::min(panel_->sizeHint().height(), maxHeight);
    // In a 1000x800 window with the default options, the panel is 640 wide at x 180 and at most
    // 720 high; a panel that asks for 300 starts at y 500.
    panel_->setGeometry((window->width() - width) / 2, window->height() - height, width, height);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The default opacity of 0.26 becomes an alpha of 66 out of 255.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * options_.barrierOpacity)));
}
