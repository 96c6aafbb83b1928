// Laying out and restyling the kit's widgets: rows that wrap, scroll areas
// that let their page show through, and the style sheet matched again
// after a property changed.
#pragma once

#include <QList>
#include <QSize>
#include <QWidget>

class QListView;
class QScrollArea;

// Re-reads the style sheet after a dynamic property used in a selector changed.
void repolish(QWidget* widget);

// For a widget that takes the keyboard focus but shows none of its own (a
// page that holds the shortcuts, an area that takes the keys back from a
// field, a layer over the window): Qt repaints a widget whole each time it
// gains or loses the focus, and with it everything it holds, which for
// these is the whole window at every click on a button and at every dialog
// or menu that opens or closes over it. Their focus changes paint nothing.
void paintNoFocusChange(QWidget* widget);

// A list of rows that its delegate paints whole and its view acts on: no
// selection or editing of Qt's own, scrolled by the pixel, no frame, no
// sideways scrolling, the row under the pointer tracked for hover.
void makeRowList(QListView* view);

// setVisible without the cost for a child that is shown anyway: one not yet
// shown or hidden is shown with its parent, while setVisible(true) matches
// it against the style sheet at once, before it reaches its place in the
// window, and once more when it gets there.
void setShown(QWidget* widget, bool shown);

// Children laid out left to right and wrapped into rows, `spacing` apart
// both ways; its height follows its width.
class FlowBox : public QWidget {
    Q_OBJECT
public:
    explicit FlowBox(int spacing = 8, QWidget* parent = nullptr);
    void addItem(QWidget* item);
    // Removes (and deletes later) every item.
    void clearItems();
    const QList<QWidget*>& items() const { return items_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The width every item gets in a box of the given width; 0 keeps each
    // item's own. Asked while measuring too, so it must not change anything.
    virtual int itemWidth(int width) const {
        Q_UNUSED(width);
        return 0;
    }
    void resizeEvent(QResizeEvent* event) override;
    int place(int width, bool move) const;

private:
    int spacing_;
    QList<QWidget*> items_;
};

// A scroll area without frame or background of its own: its page shows through.
void makeTransparent(QScrollArea* scroll);
