/*
 * Builds the two contents of the gallery's top bar and the container that swaps them and fades its
 * fill. Input goes straight to the gallery controller's setters, and a later refresh() call brings
 * the controller's state and the grid's lists back into the widgets. Each bar keeps copies of
 * those lists, so select all, delete and move act on what the last refresh delivered. Delete and
 * move run as asynchronous tether jobs, after which the selection is cut down to the photos still
 * listed. The bars hold the controllers by reference, so the controllers must outlive them; only
 * the dialogs and jobs use guarded pointers.
 */
#include "ui/gallery/gallery_bars.h"

#include "base/async.h"
#include "kit/buttons.h"
#include "kit/confirm_dialog.h"
#include "base/display_path.h"
#include "kit/file_dialogs.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/theme.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"
#include "state/gallery.h"
#include "state/tether_controller.h"
#include "ui/photos/tile_view.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Both limits are widths in logical pixels and belong to the wider form: the filter bar has two
// rows at 719 and one at 720, and the selection bar shows icons at 479 and text at 480.
constexpr int kOneRowWidth = 720;
constexpr int kCompactBelow = 480;

// Makes a 40 by 40 icon button that never takes the keyboard focus, so a click on it doesn't pull
// the focus out of the search field. The colours are looked up once and drawn into the icon, so a
// button keeps the colours it was made with.
QToolButton* barIcon(const QString& icon, const QString& objectName, const QString& tooltip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(tooltip);
    b->setIconSize(QSize(22, 22));
    b->setMinimumSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    const ColorScheme& c = shownColors(parent);
    b->setIcon(glyphIcon(icon, 22, c.onSurfaceVariant, c.outline));
    return b;
}

// The folder without a trailing file name: "/shoot/a.cr3" gives "/shoot". A relative path is
// resolved against the working directory.
QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// Waits for a delete or move of the tether controller, then drops from the
// selection what has left the list. Failures of single files are the tether
// controller's to log.
QCoro::Task<> afterFileJob(QCoro::Task<int> job, QPointer<TetherController> tether,
                           QPointer<GalleryController> gallery) {
    // The parameters are taken by value so that they live in the coroutine's frame while it is
    // suspended; references to a caller's locals would dangle by then. An exception is only logged
    // and the code goes on below, because a job that failed part way may already have taken some
    // files off the list.
    try {
        co_await std::move(job);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Gallery file operation failed: ") + QString::fromUtf8(e.what());
    }
    // Either controller can be destroyed during the wait, which turns its pointer null. The list
    // is read after the wait, so it is the one the job left behind and not the one from before it.
    if (tether && gallery) gallery->keepOnly(tether->photos());
}

// The job is made here, outside any coroutine, from locals.
void deletePhotos(TetherController& tether, GalleryController& gallery, QStringList paths) {
    QCoro::Task<int> job = tether.deletePhotos(paths);
    QPointer<TetherController> t(&tether);
    QPointer<GalleryController> g(&gallery);
    async::fireAndForget(afterFileJob(std::move(job), t, g), "delete photos");
}

// Follows the same path as deletePhotos. A moved photo loses its selection only if it has left the
// tether's list; one that is still listed stays selected.
void movePhotos(TetherController& tether, GalleryController& gallery, QStringList paths, QString folder) {
    QCoro::Task<int> job = tether.movePhotos(paths, folder);
    QPointer<TetherController> t(&tether);
    QPointer<GalleryController> g(&gallery);
    async::fireAndForget(afterFileJob(std::move(job), t, g), "move photos");
}

}  // namespace

// ---- GalleryBar ----

GalleryBar::GalleryBar(QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)), fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("galleryBar"));
    setMinimumHeight(48);
    layout_->setContentsMargins(8, 4, 8, 4);
    layout_->setAlignment(Qt::AlignVCenter);
    fade_->setDuration(200);
    // Each animation step stores its colour in fill_ and asks for a repaint, so paintEvent needs
    // to know nothing of the fade.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fill_ = v.value<QColor>();
        update();
    });
}

// The content must be a new widget: passing the current one again would schedule it for deletion.
// No fill means a fade to transparent.
void GalleryBar::setContent(QWidget* content, std::optional<QColor> fill) {
    if (content_) {
        layout_->removeWidget(content_);
        // Deletion waits for the event loop, because the swap may be set off by a button inside
        // the old content whose click handler is still running. Until then the widget would remain
        // visible over the new one, hence the hide.
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    layout_->addWidget(content);
    const QColor target = fill.value_or(QColor(Qt::transparent));
    if (target != fill_) {
        fade_->stop();
        // The fade begins at the colour now on screen, so one that interrupts another continues
        // from the colour in between without a jump.
        fade_->setStartValue(fill_);
        fade_->setEndValue(target);
        fade_->start();
    }
}

void GalleryBar::paintEvent(QPaintEvent*) {
    if (fill_.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---- GalleryFilterBar ----

GalleryFilterBar::GalleryFilterBar(GalleryController& gallery, QWidget* parent)
    : QWidget(parent), gallery_(gallery) {
    setObjectName(QStringLiteral("galleryFilterBar"));
    // Its arrangement follows the width it gets; it never holds the window
    // wider (a window made narrow takes another layout first).
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Strings and colours are read once, here; refresh() updates the state of the widgets but not
    // their labels or icons.
    const auto& s = currentStrings();
    const ColorScheme& c = shownColors(this);

    search_ = new QLineEdit(gallery_.query());
    search_->setObjectName(QStringLiteral("gallerySearch"));
    search_->setPlaceholderText(s.pick("Search by file name", "Zoeken op bestandsnaam"));
    search_->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 10px; padding: 4px 6px; }"));
    search_->addAction(glyphIcon(QStringLiteral("search"), 20, c.onSurfaceVariant), QLineEdit::LeadingPosition);
    clear_ = search_->addAction(glyphIcon(QStringLiteral("close"), 18, c.onSurfaceVariant), QLineEdit::TrailingPosition);
    clear_->setObjectName(QStringLiteral("gallerySearchClear"));
    clear_->setToolTip(s.pick("Clear", "Wissen"));
    // QLineEdit::clear() doesn't emit textEdited, so the query has to be emptied explicitly.
    connect(clear_, &QAction::triggered, this, [this] {
        search_->clear();
        gallery_.setQuery(QString());
    });
    // textEdited is emitted for the user's typing only, not for setText(), so refresh() can write
    // the field without sending the query back to the controller.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { gallery_.setQuery(text); });
    searchBox_ = new TypingShortcuts(search_, this);
    searchBox_->setMinimumWidth(120);

    formats_ = new SegmentedButton(this);
    formats_->setObjectName(QStringLiteral("galleryFormats"));
    // Segment indexes are cast to PhotoFormat and back, so this order must match the enumerators'
    // numeric values; a format inserted in one place only would make a segment select the wrong
    // filter.
    const PhotoFormat order[] = {PhotoFormat::jpeg, PhotoFormat::raw, PhotoFormat::both};
    QStringList labels;
    for (PhotoFormat f : order) labels.append(photoFormatLabel(s, f));
    formats_->setSegments(labels, int(gallery_.format()));
    for (int i = 0; i < 3; ++i) formats_->segment(i)->setFocusPolicy(Qt::NoFocus);
    connect(formats_, &SegmentedButton::selectedChanged, this,
            [this](int index) { gallery_.setFormat(PhotoFormat(index)); });

    sizeControl_ = new QWidget(this);
    auto* sizeRow = new QHBoxLayout(sizeControl_);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(4);
    sizeIcon_ = new MaterialIcon(QStringLiteral("photo_size_select_large"), 20, sizeControl_);
    sizeIcon_->setColor(c.onSurfaceVariant);
    slider_ = new QSlider(Qt::Horizontal, sizeControl_);
    slider_->setObjectName(QStringLiteral("galleryTileSize"));
    // The range is set before valueChanged is connected. A new slider stands at 0, and raising it
    // to a higher minimum emits valueChanged, which would otherwise overwrite the controller's
    // tile size.
    slider_->setRange(int(GalleryController::kMinTile), int(GalleryController::kMaxTile));
    slider_->setFocusPolicy(Qt::NoFocus);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { gallery_.setTileSize(value); });
    sizeRow->addWidget(sizeIcon_);
    sizeRow->addWidget(slider_, 1);

    order_ = barIcon(QStringLiteral("sort"), QStringLiteral("galleryOrder"), s.pick("Order", "Volgorde"), this);
    orderMenu_ = new QMenu(order_);
    orderMenu_->setObjectName(QStringLiteral("galleryOrderMenu"));
    orderMenu_->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; }"));  // 48 with its padding
    // An action group is exclusive by default, so checking one order unchecks the other.
    auto* group = new QActionGroup(orderMenu_);
    newest_ = orderMenu_->addAction(s.pick("Newest first", "Nieuwste eerst"));
    oldest_ = orderMenu_->addAction(s.pick("Oldest first", "Oudste eerst"));
    for (QAction* a : {newest_, oldest_}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    connect(newest_, &QAction::triggered, this, [this] { gallery_.setNewestFirst(true); });
    connect(oldest_, &QAction::triggered, this, [this] { gallery_.setNewestFirst(false); });
    connect(order_, &QToolButton::clicked, this, [this] {
        // The current order is the menu's first choice under the pointer.
        QAction* current = gallery_.newestFirst() ? newest_ : oldest_;
        orderMenu_->setActiveAction(current);
        // The menu is placed so that the current order, not the menu's top edge, lies at the
        // button's lower left corner. With "Oldest first" current, "Newest first" therefore
        // appears above that point.
        orderMenu_->popup(order_->mapToGlobal(QPoint(0, order_->height())), current);
    });

    selectAll_ = barIcon(QStringLiteral("select_all"), QStringLiteral("gallerySelectAll"),
                         s.pick("Select all", "Alles selecteren"), this);
    connect(selectAll_, &QToolButton::clicked, this, [this] { gallery_.selectAll(visible_); });

    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(8);
    top_ = new QHBoxLayout;
    bottom_ = new QHBoxLayout;
    // The rows have no spacing of their own; arrange() puts in each gap by hand because the gaps
    // differ.
    for (auto* row : {top_, bottom_}) {
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        lines_->addLayout(row);
    }
    // Fills the rows before the first resize event, which then picks the form that fits the real
    // width.
    arrange(false);
}

void GalleryFilterBar::arrange(bool oneRow) {
    // arranged_ lets the first call through: oneRow_ starts false, so the constructor's
    // arrange(false) would otherwise return here and leave both rows empty.
    if (arranged_ && oneRow == oneRow_) return;
    arranged_ = true;
    oneRow_ = oneRow;
    // Deleting a layout item frees only the item or spacer, not the widget it holds, so the same
    // widgets can be added again below with their state kept.
    for (auto* row : {top_, bottom_})
        while (QLayoutItem* item = row->takeAt(0)) delete item;
    const QString tileTip = currentStrings().pick("Tile size", "Tegelgrootte");
    slider_->setAccessibleName(oneRow ? tileTip : QString());
    sizeControl_->setToolTip(oneRow ? tileTip : QString());
    sizeIcon_->setVisible(oneRow);
    if (oneRow) {
        slider_->setFixedWidth(140);
        top_->addWidget(searchBox_, 1);
        top_->addSpacing(12);
        top_->addWidget(formats_);
        top_->addSpacing(8);
        top_->addWidget(sizeControl_);
        top_->addWidget(order_);
        top_->addWidget(selectAll_);
    } else {
        // setFixedWidth(140) sets both the minimum and the maximum, so both must be set anew here
        // for the slider to stretch again after a spell in one row.
        slider_->setMinimumWidth(60);
        slider_->setMaximumWidth(QWIDGETSIZE_MAX);
        top_->addWidget(searchBox_, 1);
        bottom_->addWidget(formats_);
        bottom_->addSpacing(8);
        bottom_->addWidget(sizeControl_, 1);
        bottom_->addWidget(order_);
        bottom_->addWidget(selectAll_);
    }
    // In one row the bottom layout is empty but still counts as a line, and a spacing of 8 would
    // leave a gap under the controls.
    lines_->setSpacing(oneRow ? 0 : 8);
}

void GalleryFilterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width() >= kOneRowWidth);
}

void GalleryFilterBar::refresh(const QStringList& visible) {
    visible_ = visible;
    // The text is set only when it differs, because setText() moves the cursor to the end, which
    // would disturb someone typing in the middle of a name.
    if (search_->text() != gallery_.query()) search_->setText(gallery_.query());
    clear_->setVisible(!gallery_.query().isEmpty());
    if (formats_->selected() != int(gallery_.format())) formats_->segment(int(gallery_.format()))->setChecked(true);
    // The slider holds whole numbers. Unblocked, a tile size of 180.6 would be shown as 181 and
    // then written back to the controller as 181.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(int(std::lround(gallery_.tileSize())));
    // setChecked() emits toggled but not triggered, so these two lines don't call
    // setNewestFirst().
    newest_->setChecked(gallery_.newestFirst());
    oldest_->setChecked(!gallery_.newestFirst());
    selectAll_->setEnabled(!visible.isEmpty());
}

// ---- GallerySelectionBar ----

GallerySelectionBar::GallerySelectionBar(TetherController& tether, GalleryController& gallery, QWidget* parent)
    : QWidget(parent), tether_(tether), gallery_(gallery) {
    setObjectName(QStringLiteral("gallerySelectionBar"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const auto& s = currentStrings();
    const ColorScheme& c = shownColors(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    clear_ = barIcon(QStringLiteral("close"), QStringLiteral("galleryClearSelection"),
                     s.pick("Clear selection", "Selectie wissen"), this);
    connect(clear_, &QToolButton::clicked, this, [this] { gallery_.clearSelection(); });
    row->addWidget(clear_);
    row->addSpacing(4);
    count_ = new ElidedLabel(QString(), this);
    count_->setObjectName(QStringLiteral("gallerySelectedCount"));
    QFont title = count_->font();
    title.setPixelSize(16);
    title.setWeight(QFont::Bold);
    count_->setFont(title);
    row->addWidget(count_, 1);
    selectAll_ = barIcon(QStringLiteral("select_all"), QStringLiteral("gallerySelectAllSelected"),
                         s.pick("Select all", "Alles selecteren"), this);
    // Only the photos that pass the current filter are handed over, as last given to refresh().
    connect(selectAll_, &QToolButton::clicked, this, [this] { gallery_.selectAll(visible_); });
    row->addWidget(selectAll_);

    move_ = new QPushButton(this);
    move_->setObjectName(QStringLiteral("galleryMove"));
    delete_ = new QPushButton(this);
    delete_->setObjectName(QStringLiteral("galleryDelete"));
    const QColor moveColor = c.primary, deleteColor = c.error;
    move_->setIcon(glyphIcon(QStringLiteral("drive_file_move"), 20, moveColor));
    delete_->setIcon(glyphIcon(QStringLiteral("delete"), 20, deleteColor));
    delete_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(deleteColor.name()));
    for (auto* b : {move_, delete_}) {
        b->setProperty("kind", "text");
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setIconSize(QSize(20, 20));
        row->addWidget(b);
    }
    connect(move_, &QPushButton::clicked, this, &GallerySelectionBar::askMove);
    connect(delete_, &QPushButton::clicked, this, &GallerySelectionBar::askDelete);
    // Called directly, since resizeEvent() acts only on a change and compact_ already starts
    // false; a bar that begins wide would otherwise have buttons without text.
    setCompact(false);
}

void GallerySelectionBar::setCompact(bool compact) {
    compact_ = compact;
    const auto& s = currentStrings();
    const QString move = s.pick("Move", "Verplaatsen"), remove = s.pick("Delete", "Verwijderen");
    move_->setText(compact ? QString() : move);
    delete_->setText(compact ? QString() : remove);
    // The word moves to the tooltip when the button shows only its icon. The accessible name is
    // set in both forms, so a screen reader can always name the button.
    move_->setToolTip(compact ? move : QString());
    delete_->setToolTip(compact ? remove : QString());
    move_->setAccessibleName(move);
    delete_->setAccessibleName(remove);
}

void GallerySelectionBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    if (compact != compact_) setCompact(compact);
}

void GallerySelectionBar::refresh(const QStringList& visible, const QStringList& selectedVisible) {
    visible_ = visible;
    selected_ = selectedVisible;
    const auto& s = currentStrings();
    const qsizetype n = selectedVisible.size();
    count_->setText(s.plural(n, s.pick("1 selected", "1 geselecteerd"),
                             QString::number(n) + s.pick(" selected", " geselecteerd")));
    // Enabled at 3 of 10 selected, disabled at 10 of 10 and also for an empty grid, where 0 < 0 is
    // false.
    selectAll_->setEnabled(selectedVisible.size() < visible.size());
}

void GallerySelectionBar::askDelete() {
    if (selected_.isEmpty()) return;
    // What is deleted is what was selected when the button was pressed.
    const QStringList paths = selected_;
    const auto& s = currentStrings();
    const qsizetype n = paths.size();
    // The first photo in grid order supplies the folder named in the question; the check above
    // ensures there is one.
    const QString folder = displayPath(folderOf(paths.first()));
    ConfirmQuestion question;
    question.title = s.plural(n, s.pick("Delete 1 photo?", "1 foto verwijderen?"),
                              s.isDutch() ? QString::number(n) + QStringLiteral(" foto's verwijderen?")
                                          : QStringLiteral("Delete ") + QString::number(n) + QStringLiteral(" photos?"));
    question.text = s.isDutch() ? QStringLiteral("Ze worden definitief verwijderd uit ") + folder +
                                      QStringLiteral(". Dit kan niet ongedaan worden gemaakt.")
                                : QStringLiteral("They are deleted from ") + folder +
                                      QStringLiteral(" for good. This can't be undone.");
    question.confirm = s.pick("Delete", "Verwijderen");
    QPointer<TetherController> tether(&tether_);
    QPointer<GalleryController> gallery(&gallery_);
    // The answer arrives later, when a refresh may have changed selected_ or the bar may have been
    // replaced. The callback therefore captures its own copy of the paths and guarded controller
    // pointers, and nothing of the bar itself.
    askToConfirm(this, question, [tether, gallery, paths](bool yes) {
        if (yes && tether && gallery) deletePhotos(*tether, *gallery, paths);
    });
}

void GallerySelectionBar::askMove() {
    if (selected_.isEmpty()) return;
    const QStringList paths = selected_;
    QPointer<TetherController> tether(&tether_);
    QPointer<GalleryController> gallery(&gallery_);
    // The chooser is given the first photo's folder. An empty result leaves the photos where they
    // are, and the paths are fixed before the dialog opens, as in askDelete().
    chooseFolder(this, folderOf(paths.first()), currentStrings().pick("Move here", "Hierheen verplaatsen"),
                 [tether, gallery, paths](std::optional<QString> folder) {
                     if (folder && tether && gallery) movePhotos(*tether, *gallery, paths, *folder);
                 });
}
