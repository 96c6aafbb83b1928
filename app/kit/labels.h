// Labels and tooltips for outside text (camera, file, preset, gallery and
// server names): shown as plain text, never as markup, and cut with an
// ellipsis where the room is short.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <iterator>
#include <optional>
#include <utility>

// Sets a tooltip that shows `text` as it is: Qt renders a tooltip that looks
// like markup as rich text, so a camera, file or folder named
// "<b>IMG</b>_0001.jpg" would be shown bold. Every outside text in a tooltip
// goes through here.
void setPlainToolTip(QWidget* widget, const QString& text);

// A label that shows `text` as it is, never as markup (camera, file, preset,
// gallery and server texts come from outside), wrapping between words.
// `tone` is the theme's label tone ("secondary", "error"), none for the
// page's own text colour. It is a WrappedLabel.
QLabel* plainTextLabel(const QString& text, QWidget* parent, const QString& objectName = {},
                       const char* tone = nullptr);

// `text` cut to `width`. Where it names `path` (a folder) and is too long,
// the path is cut in its middle, so that its start and its last folder stay
// and so do the words around it; with too little room beside the words,
// the whole text is cut in its middle (the start of the words, the end of
// the path). A text that names no path is cut at its end.
QString elideAroundPath(const QFontMetrics& metrics, const QString& text, const QString& path, int width);

// The heights a label last gave for a width, each with what it was worked
// out from (`Key`, which holds the width): a layout asks again and again
// while it settles, and each answer lays the whole text out. The oldest of
// the last four gives way.
template <class Key>
class RecentHeights {
public:
    std::optional<int> find(const Key& key) const {
        for (const Entry& entry : entries_)
            if (entry.known && entry.key == key) return entry.height;
        return std::nullopt;
    }
    void keep(Key key, int height) {
        entries_[next_] = {std::move(key), height, true};
        next_ = (next_ + 1) % int(std::size(entries_));
    }
    void forget() {
        for (Entry& entry : entries_) entry.known = false;
    }

private:
    struct Entry {
        Key key{};
        int height = 0;
        bool known = false;
    };
    Entry entries_[4];
    int next_ = 0;
};

// A text label that remembers the heights it last gave for a width: a
// layout asks a wrapped label again and again while it settles (43 times
// for one line of the home page before its first frame), and each answer
// lays the whole text out. The answers are QLabel's own, kept while
// everything that goes into them is as it was. No Q_OBJECT: to the style
// sheet it is a QLabel. For text only (a pixmap is not kept).
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;

private:
    // What QLabel's height for a width is made of.
    struct Shape {
        QString text;
        QFont font;
        QMargins contentsMargins;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        Qt::Alignment alignment;
        bool wordWrap = false;
        Qt::TextFormat format = Qt::PlainText;
        Qt::TextInteractionFlags interaction;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QSize minimumSize;
        int maximumWidth = 0;
        int width = -1;
        bool operator==(const Shape&) const = default;
    };
    Shape _shape(int width) const;
    mutable RecentHeights<Shape> heights_;
};

// A plain-text label that cuts its text with an ellipsis instead of growing;
// with maxLines above 1 it wraps (anywhere, so long paths wrap too) and cuts
// the last line.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr, int maxLines = 1);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;
    // The text as it is drawn at the current width.
    QString shownText() const;
    // Where a single line is cut: at the end unless set. File names are cut
    // in the middle, as their ends (a sequence number, the extension) are
    // what tells one photo from the next. The last `keptEnd` characters (a
    // place such as "   3 / 12" after a name) are never cut; the rest is.
    void setElideMode(Qt::TextElideMode mode, qsizetype keptEnd = 0);
    // A folder the text names: with more than one line, a text too long
    // for them has this path cut in its middle first (its start and its
    // last folder stay, see elideAroundPath), and is cut at its end only
    // when that is not enough.
    void setCutPath(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _lines(int width) const;
    QStringList _wrapped(const QString& text, int width, int maxLines) const;
    void _forgetHeights();
    int maxLines_;
    // The heights last given for a width: a layout asks again and again
    // while it settles, and each answer lays the whole text out (about 2% of
    // the UI thread's work to the first frame went to asking again). Good
    // while the text, the font, the margins and what cuts it are as they were.
    struct Shape {
        QString text;
        QFont font;
        QMargins margins;
        int width = -1;
        bool operator==(const Shape&) const = default;
    };
    mutable RecentHeights<Shape> heights_;
    QString cutPath_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    qsizetype keptEnd_ = 0;
};
