/*
 * Shows outside text as plain text, in tooltips and labels, and cuts or wraps it to the width at
 * hand. In the eliding label, one routine turns text and width into lines, and the height, the
 * painting and the reported text come from it, so they agree. Paths named in the text are cut in
 * their middle by a shared helper before the end of the text is given up. Both label classes keep
 * recent heights under a key of their inputs; whatever affects a height must be in that key or
 * clear the kept heights when it changes.
 */
#include "kit/labels.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

// Text that Qt would not take for markup goes in unchanged. Otherwise it is escaped and wrapped in
// real markup, so the rich-text renderer prints the tags as characters; white-space:pre keeps its
// spaces and line breaks.
void setPlainToolTip(QWidget* widget, const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        widget->setToolTip(text);
        return;
    }
    widget->setToolTip(QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>"));
}

QLabel* plainTextLabel(const QString& text, QWidget* parent, const QString& objectName, const char* tone) {
    auto* label = new WrappedLabel(text, parent);
    label->setWordWrap(true);
    label->setObjectName(objectName);
    if (tone) label->setProperty("tone", tone);
    return label;
}

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

// The values are matched to the fields of Shape by position, so both lists must keep the same
// order. A property that changes QLabel's height but is missing here would let an outdated height
// be returned.
WrappedLabel::Shape WrappedLabel::_shape(int width) const {
    return {text(),       font(),       contentsMargins(), margin(),          indent(),
            frameWidth(), alignment(),  wordWrap(),        textFormat(),      textInteractionFlags(),
            layoutDirection(), minimumSize(), maximumWidth(), width};
}

int WrappedLabel::heightForWidth(int width) const {
    // The key holds nothing about a pixmap, so a label showing one asks QLabel each time.
    if (!pixmap().isNull()) return QLabel::heightForWidth(width);
    Shape shape = _shape(width);
    if (const std::optional<int> known = heights_.find(shape)) return *known;
    const int height = QLabel::heightForWidth(width);
    heights_.keep(std::move(shape), height);
    return height;
}

// For "Saved in ~/Pictures/Not uploaded today", the words before and after the path keep their
// full width and the path gets the rest. It splits into "~/Pictures", which may be cut, and "/Not
// uploaded", which stays whole if it fits. When the path occurs more than once, the last
// occurrence is cut.
QString elideAroundPath(const QFontMetrics& metrics, const QString& text, const QString& path, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const qsizetype at = path.isEmpty() ? -1 : text.lastIndexOf(path);
    if (at < 0) return metrics.elidedText(text, Qt::ElideRight, width);
    const QString before = text.left(at);
    const QString after = text.mid(at + path.size());
    // Negative when the words alone are wider than `width`; both tests below then fail and the
    // whole text is cut instead.
    const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
    // The folder's own name stays whole where it can, after the start of
    // the path: "~/Pic…/Not uploaded".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path whose only slash comes first, such as "/photos", has no separate last folder and is
    // cut as one piece below.
    const QString last = slash > 0 ? path.mid(slash) : QString();
    const int lastWidth = metrics.horizontalAdvance(last);
    const QString head = path.left(slash > 0 ? slash : 0);
    // The start must have room for at least two characters and an ellipsis.
    if (!last.isEmpty() && room - lastWidth >= metrics.horizontalAdvance(head.left(2) + QChar(0x2026)))
        return before + metrics.elidedText(head, Qt::ElideMiddle, room - lastWidth) + last + after;
    if (room >= metrics.horizontalAdvance(QStringLiteral("~/Pi…ad")))
        return before + metrics.elidedText(path, Qt::ElideMiddle, room) + after;
    // Too little room beside the words: the start of the words and the end
    // of the path.
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, int maxLines)
    : QLabel(text, parent), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);  // camera names, labels and paths are never markup
    // Shrinks down to its minimum hint (an ellipsis) where the room is short.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The width hint is that of the whole text on one line, so it is ignored here: the layout sets
    // the width and the height follows from it.
    if (maxLines_ > 1) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

QSize ElidedLabel::sizeHint() const {
    ensurePolished();  // the style sheet may make the text bold or larger
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(text()) + m.left() + m.right() + 1, fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) * 2, fm.height() + m.top() + m.bottom()};
}

QStringList ElidedLabel::_lines(int width) const {
    const QFontMetrics fm(font());
    if (maxLines_ == 1) {
        const QString& all = text();
        // The text can be set to something shorter than the kept end, hence the limit. With
        // "IMG_0001.jpg   3 / 12" and 9 kept, only "IMG_0001.jpg" is cut, to the width the last 9
        // characters leave.
        const qsizetype kept = std::min(keptEnd_, all.size());
        if (kept == 0 || fm.horizontalAdvance(all) <= width) return {fm.elidedText(all, elideMode_, width)};
        const QString end = all.right(kept);
        return {fm.elidedText(all.left(all.size() - kept), elideMode_, std::max(0, width - fm.horizontalAdvance(end))) +
                end};
    }
    QString all = text();
    const qsizetype at = cutPath_.isEmpty() ? -1 : all.lastIndexOf(cutPath_);
    // One line more than allowed is requested, because _wrapped never returns more than its limit:
    // with two lines allowed, a third coming back means the text is too long.
    if (at >= 0 && _wrapped(all, width, maxLines_ + 1).size() > maxLines_) {
        // The longest cut of the path with which the whole text fits.
        const QString before = all.left(at);
        const QString after = all.mid(at + cutPath_.size());
        int low = fm.horizontalAdvance(QStringLiteral("~/…"));
        int high = fm.horizontalAdvance(cutPath_);
        // The narrowest cut is the fallback: if no width tried fits, it is used and _wrapped cuts
        // the end as well.
        QString best = before + elideAroundPath(fm, cutPath_, cutPath_, low) + after;
        // Binary search over the path's width in pixels. From 20 to 300 it tries 160; if that
        // fits, it goes on with 161 to 300 and tries 230. Each try wraps the whole text again.
        while (low <= high) {
            const int mid = (low + high) / 2;
            const QString tried = before + elideAroundPath(fm, cutPath_, cutPath_, mid) + after;
            if (_wrapped(tried, width, maxLines_ + 1).size() <= maxLines_) {
                best = tried;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        all = best;
    }
    return _wrapped(all, width, maxLines_);
}

// `text` wrapped into at most `maxLines` lines of `width`, the last one cut.
QStringList ElidedLabel::_wrapped(const QString& text, int width, int maxLines) const {
    const QFontMetrics fm(font());
    // Line breaks in the text (error reports have them) end a line too.
    const QChar separator = QChar::LineSeparator;
    QString all = text;
    // QTextLayout breaks lines at this separator, not at a newline. It is one character for one,
    // so positions in the layout still match the string.
    all.replace(QLatin1Char('\n'), separator);
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line shown takes the rest: cut with an ellipsis when
            // it is too long or when more lines follow it.
            QString rest = all.mid(line.textStart());
            const qsizetype end = rest.indexOf(separator);
            // With "Failed", a break and "Disk full" left, the line becomes "Failed…", its
            // ellipsis paid for out of the width. A break at the very end hides nothing and adds
            // no ellipsis.
            const bool more = end >= 0 && end + 1 < rest.size();
            if (end >= 0) rest.truncate(end);
            const QChar ellipsis(0x2026);
            QString shown = fm.elidedText(rest, Qt::ElideRight, more ? width - fm.horizontalAdvance(ellipsis) : width);
            if (more && !shown.endsWith(ellipsis)) shown += ellipsis;
            lines.append(shown);
        } else {
            QString piece = all.mid(line.textStart(), line.textLength());
            // The blank where the line was wrapped is not drawn: a centred
            // line would sit half a blank off centre.
            while (!piece.isEmpty() && (piece.endsWith(separator) || piece.endsWith(QLatin1Char(' ')))) piece.chop(1);
            lines.append(piece);
        }
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const QString& shown = text();
    const QFont& shownFont = font();
    // The cut path, elide mode and kept end are not in this key, so their setters must forget the
    // heights.
    Shape shape{shown, shownFont, m, width};
    if (const std::optional<int> known = heights_.find(shape)) return *known;
    // Empty text still counts as one line, and margins wider than the label leave a width of 1.
    const int lines = int(std::max<qsizetype>(1, _lines(std::max(1, width - m.left() - m.right())).size()));
    const int height = lines * QFontMetrics(shownFont).lineSpacing() + m.top() + m.bottom();
    heights_.keep(std::move(shape), height);
    return height;
}

void ElidedLabel::_forgetHeights() { heights_.forget(); }

void ElidedLabel::setCutPath(const QString& path) {
    if (path == cutPath_) return;
    cutPath_ = path;
    _forgetHeights();
    updateGeometry();
    update();
}

// No updateGeometry here: these settings only affect a single-line label, whose height stays one
// line.
void ElidedLabel::setElideMode(Qt::TextElideMode mode, qsizetype keptEnd) {
    if (mode == elideMode_ && keptEnd == keptEnd_) return;
    elideMode_ = mode;
    keptEnd_ = std::max<qsizetype>(0, keptEnd);
    _forgetHeights();
    update();
}

QString ElidedLabel::shownText() const { return _lines(contentsRect().width()).join(QLatin1Char('\n')); }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = contentsRect();
    const QStringList lines = _lines(r.width());
    const int spacing = QFontMetrics(font()).lineSpacing();
    const int total = int(lines.size()) * spacing;
    int y = r.top();
    // Two lines of 16 in a height of 40 start 4 below the top. Lines taller than the room give a
    // negative offset and overflow evenly above and below.
    if (alignment() & Qt::AlignVCenter) y += (r.height() - total) / 2;
    for (const QString& line : lines) {
        style()->drawItemText(&p, QRect(r.left(), y, r.width(), spacing),
                              int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, palette(), isEnabled(),
                              line, foregroundRole());
        y += spacing;
    }
}
