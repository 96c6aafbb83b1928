/*
 * Filters galleries by name and paints the matches as rows that behave like buttons. The model
 * holds the full list, its names in lower case and the positions that match the search, and swaps
 * these inside a reset. The delegate takes texts and the chosen mark from the model by role and
 * asks the view which row is held down. The view turns a click or a confirming key into one signal
 * that carries the gallery itself, so a receiver needs no row number.
 */
#include "ui/vindora/gallery_list.h"

#include "kit/fonts.h"
#include "kit/layout.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "ui/vindora/vindora_galleries.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

// ---- model -----------------------------------------------------------------

bool GalleryListModel::setGalleries(const std::vector<VindoraGallery>& galleries) {
    // The controller tells of every upload's progress too: most calls bring
    // the same list.
    if (galleries == all_) return false;
    // shown_ holds positions in all_, and lowerNames_ goes index for index with it, so they change
    // within one reset; a view asking in between would look up old positions in the new list. The
    // reset also makes persistent indexes invalid, the view's pressed row among them.
    beginResetModel();
    all_ = galleries;
    lowerNames_.clear();
    lowerNames_.reserve(all_.size());
    for (const VindoraGallery& g : all_) lowerNames_.push_back(g.name.toLower());
    filter();
    endResetModel();
    return true;
}

void GalleryListModel::setQuery(const QString& search) {
    const QString query = search.toLower();
    // Compared after lower-casing, so going from "Wed" to "wed" keeps the rows and the current
    // row.
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    filter();
    endResetModel();
}

void GalleryListModel::setChosen(const std::optional<QString>& id) {
    if (id == chosen_) return;
    chosen_ = id;
    // The mark changes no row's place, so a data change for one role is enough and the scroll
    // position stays. The whole range is named because the old and the new row may be anywhere in
    // it; an empty list has no last row to name.
    if (!shown_.empty()) emit dataChanged(index(0), index(int(shown_.size()) - 1), {ChosenRole});
}

void GalleryListModel::filter() {
    shown_.clear();
    // An empty query is contained in any name, so it shows the whole list. With the names Wedding,
    // Beach and Wedding 2, the query "wed" gives shown_ = {0, 2}, and row 1 is all_[2].
    for (size_t i = 0; i < all_.size(); ++i)
        if (lowerNames_[i].contains(query_)) shown_.push_back(int(i));
}

int GalleryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant GalleryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const VindoraGallery& g = gallery(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return g.name;
    case DetailsRole:
    case Qt::AccessibleDescriptionRole: return galleryDetails(currentStrings(), g);
    case ChosenRole: return chosen_ && *chosen_ == g.id;
    default: return {};
    }
}

// ---- delegate --------------------------------------------------------------

namespace {

// Paints each row as the outlined button it looks like: the panel by the
// style (hover, press and focus as a button shows them), then the icon and
// the two lines in the fonts and colours the theme gives a row's labels. A
// hidden button with such labels stands in for the row, so the style sheet
// reaches the painting as it would reach a real one.
class GalleryRowDelegate : public QStyledItemDelegate {
public:
    explicit GalleryRowDelegate(GalleryListView* view) : QStyledItemDelegate(view), view_(view) {
        stand_ = new QPushButton(view);
        stand_->setObjectName(QStringLiteral("galleryRowLook"));
        stand_->hide();
        auto* texts = new QVBoxLayout(stand_);
        title_ = new QLabel(stand_);
        details_ = new QLabel(stand_);
        details_->setProperty("tone", "secondary");
        texts->addWidget(title_);
        texts->addWidget(details_);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), GalleryListMetrics::rowHeight + GalleryListMetrics::gap};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A hidden widget is not polished by being shown, so its fonts and palette would lack the
        // style sheet's values when read below.
        for (QWidget* w : std::initializer_list<QWidget*>{stand_, title_, details_}) w->ensurePolished();
        const QRect row = option.rect.adjusted(0, 0, 0, -GalleryListMetrics::gap);
        QStyleOptionButton button;
        button.initFrom(stand_);
        button.rect = row;
        // initFrom took the state of the hidden button, so it is set anew from the row's.
        // State_Selected is not carried over: a selected row looks like the others unless it has
        // the focus.
        button.state = QStyle::State_Enabled | (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus |
                                                                QStyle::State_Active));
        button.state |= view_->isPressed(index) ? QStyle::State_Sunken : QStyle::State_Raised;
        stand_->style()->drawControl(QStyle::CE_PushButton, &button, p, stand_);

        const ColorScheme& c = currentColorScheme();
        const bool chosen = index.data(GalleryListModel::ChosenRole).toBool();
        // A row of 52 leaves 40 inside these margins, so the 24 high icon box starts 8 below the
        // inner top, and two lines of text get 20 each.
        const QRect inner = row.adjusted(12, 6, -12, -6);
        QFont glyph(iconFontFamily());
        glyph.setPixelSize(20);
        p->save();
        p->setFont(glyph);
        p->setPen(chosen ? c.primary : c.onSurfaceVariant);
        // The icon's box is its size and 4, as a MaterialIcon's.
        constexpr int iconBox = 20 + 4;
        p->drawText(QRect(inner.left(), inner.top() + (inner.height() - iconBox) / 2, iconBox, iconBox), Qt::AlignCenter,
                    chosen ? QStringLiteral("check_circle") : QStringLiteral("photo_library"));

        const QRect texts = inner.adjusted(iconBox + 12, 0, 0, 0);
        const QString details = index.data(GalleryListModel::DetailsRole).toString();
        QRect titleBox = texts, detailsBox;
        if (!details.isEmpty()) {
            // Two labels share the height as a column lays them out.
            titleBox.setHeight(texts.height() / 2);
            detailsBox = texts.adjusted(0, titleBox.height(), 0, 0);
        }
        const auto line = [p](const QLabel* like, const QRect& box, const QString& text) {
            p->setFont(like->font());
            p->setPen(like->palette().color(QPalette::WindowText));
            p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(like->font()).elidedText(text, Qt::ElideRight, box.width()));
        };
        line(title_, titleBox, index.data(Qt::DisplayRole).toString());
        if (!details.isEmpty()) line(details_, detailsBox, details);
        p->restore();
    }

private:
    GalleryListView* view_;
    QPushButton* stand_;
    QLabel* title_;
    QLabel* details_;
};

}  // namespace

// ---- view ------------------------------------------------------------------

GalleryListView::GalleryListView(QWidget* parent) : QListView(parent), model_(new GalleryListModel(this)) {
    setObjectName(QStringLiteral("galleryList"));
    setModel(model_);
    setItemDelegate(new GalleryRowDelegate(this));
    // Lets the view measure one row instead of all of them; it holds because sizeHint gives the
    // same height for any index.
    setUniformItemSizes(true);
    makeRowList(this);
    // Tab goes from row to row, as it went through the rows' buttons, and
    // leaves the list after the last one.
    setTabKeyNavigation(true);
    viewport()->setAutoFillBackground(false);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit chosen(model_->gallery(index.row()));
    });
}

QRect GalleryListView::rowRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return visualRect(model_->index(row)).adjusted(0, 0, 0, -GalleryListMetrics::gap);
}

bool GalleryListView::isPressed(const QModelIndex& index) const {
    // The real button state is asked too, so a row does not stay sunken when the release went to
    // something other than this view.
    return pressed_.isValid() && pressed_ == index && (QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void GalleryListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) pressed_ = indexAt(event->position().toPoint());
    viewport()->update();
}

void GalleryListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    pressed_ = QPersistentModelIndex();
    viewport()->update();
}

void GalleryListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Returning without the base class leaves the event accepted, so Enter does not go on to the
    // dialog's default button.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
        emit chosen(model_->gallery(currentIndex().row()));
        return;
    }
    QListView::keyPressEvent(event);
}

void GalleryListView::focusInEvent(QFocusEvent* event) {
    // Tabbed into from above: the first row; from below: the last one.
    const int rows = model_->rowCount();
    // Set before the base class runs, which may pick a current row itself when there is none.
    // Focus gained by a click or from code keeps the current row.
    if (rows > 0 && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason))
        setCurrentIndex(model_->index(event->reason() == Qt::TabFocusReason ? 0 : rows - 1));
    QListView::focusInEvent(event);
}
