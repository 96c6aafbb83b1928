#include "kit/icons.h"

#include "kit/fonts.h"

#include <QHash>
#include <QIconEngine>
#include <QFontInfo>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>

namespace {

QPixmap _glyph(const QString& name, int size, const QColor& color, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont f(iconFontFamily());
    f.setPixelSize(size);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
    return pixmap;
}

// Draws the glyph for a mode and state only when it is first shown: most
// icons are never drawn disabled or checked, and drawing every variant up
// front was a measurable part of start-up.
class _GlyphIconEngine : public QIconEngine {
public:
    _GlyphIconEngine(QString name, int size, QColor color, QColor disabled, QColor checked)
        : name_(std::move(name)), size_(size), color_(color), disabled_(disabled), checked_(checked) {}

    QIconEngine* clone() const override { return new _GlyphIconEngine(name_, size_, color_, disabled_, checked_); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QSize(size_, size_).boundedTo(size);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, _pixmap(mode, state, dpr));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        Q_UNUSED(size);
        return _pixmap(mode, state, scale);
    }

private:
    QColor _color(QIcon::Mode mode, QIcon::State state) const {
        if (mode == QIcon::Disabled) return disabled_.isValid() ? disabled_ : color_;
        if (state == QIcon::On && checked_.isValid()) return checked_;
        return color_;
    }
    QPixmap _pixmap(QIcon::Mode mode, QIcon::State state, qreal dpr) {
        const QColor color = _color(mode, state);
        const QString key = color.name(QColor::HexArgb) + QLatin1Char('@') + QString::number(dpr);
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.insert(key, _glyph(name_, size_, color, dpr));
        return *it;
    }

    QString name_;
    int size_;
    QColor color_, disabled_, checked_;
    QHash<QString, QPixmap> cache_;
};

// A tool button showing a glyph as its text. The toolkit pads a text-only
// tool button by two spaces of its font; the icon font has no space, so
// measuring one loads a fall-back font (a monospace face, a few milliseconds
// at start-up) for that alone. Padded instead by two spaces as wide as that
// face's, 0.6 em each, the button keeps its size without it.
class _GlyphButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    QSize sizeHint() const override {
        ensurePolished();
        QStyleOptionToolButton option;
        initStyleOption(&option);
        if (option.toolButtonStyle != Qt::ToolButtonTextOnly || popupMode() == MenuButtonPopup)
            return QToolButton::sizeHint();
        QSize content = fontMetrics().size(Qt::TextShowMnemonic, text());
        content.rwidth() += 2 * qRound(0.6 * QFontInfo(font()).pixelSize());
        option.rect.setSize(content);
        return style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

QIcon glyphIcon(const QString& name, int size, const QColor& color, const QColor& disabled, const QColor& checked) {
    return QIcon(new _GlyphIconEngine(name, size, color, disabled, checked));
}

QToolButton* glyphButton(const QString& icon, int size, const QString& objectName, QWidget* parent) {
    auto* b = new _GlyphButton(parent);
    b->setObjectName(objectName);
    b->setText(icon);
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
    setFixedSize(size + 4, size + 4);
    setObjectName(QStringLiteral("icon"));
}

void MaterialIcon::setColor(const QColor& color) {
    setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}
