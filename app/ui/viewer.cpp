#include "ui/viewer.h"

#include "l10n/app_localizations.h"
#include "state/async.h"
#include "ui/material.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPixmap loadScaled(const QString& path, QSize bound) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && bound.isValid()) reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

}  // namespace

Viewer::Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent)
    : QWidget(parent), tether_(tether), develop_(develop), options_(std::move(options)), image_(new QLabel(this)) {
    setObjectName(QStringLiteral("viewer"));
    // Photos are always judged on a neutral dark background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#viewer { background: #1b1b1b; border-radius: %1px; }").arg(options_.borderRadius));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(1, 1);
    image_->setTextFormat(Qt::PlainText);
    image_->setStyleSheet(QStringLiteral("color: #9e9e9e; background: transparent;"));
    grid->addWidget(image_, 0, 0, 1, 3);
    if (options_.onConnect) {
        connect_ = new QPushButton(this);
        connect_->setObjectName(QStringLiteral("viewerConnect"));
        connect(connect_, &QPushButton::clicked, this, [this] { options_.onConnect(); });
        // Under the photo, so it never covers the photo's name.
        grid->addWidget(connect_, 1, 0, 1, 3, Qt::AlignHCenter | Qt::AlignTop);
        grid->setRowStretch(0, 1);
    }
    if (options_.showArrows) {
        previous_ = new QPushButton(QStringLiteral("chevron_left"), this);
        next_ = new QPushButton(QStringLiteral("chevron_right"), this);
        for (auto* b : {previous_, next_}) {
            b->setFont(QFont(iconFontFamily(), 24));
            b->setFlat(true);
            b->setFocusPolicy(Qt::NoFocus);
            b->setStyleSheet(QStringLiteral("color: white;"));
        }
        connect(previous_, &QPushButton::clicked, this, [this] { tether_.step(-1); });
        connect(next_, &QPushButton::clicked, this, [this] { tether_.step(1); });
        grid->addWidget(previous_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(next_, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    connect(&tether_, &TetherController::changed, this, &Viewer::refresh);
    refresh();
}

void Viewer::refresh() {
    auto path = tether_.selectedPhoto();
    if (tether_.liveView() && tether_.frame()) {
        QPixmap frame;
        frame.loadFromData(*tether_.frame());
        image_->setPixmap(frame.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        shownPath_.clear();
    } else if (path) {
        if (*path != shownPath_) {
            shownPath_ = *path;
            pixmap_ = loadScaled(*path, QSize(2400, 2400));
        }
        if (pixmap_.isNull())
            image_->setText(QFileInfo(*path).fileName());
        else
            image_->setPixmap(pixmap_.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        shownPath_.clear();
        pixmap_ = QPixmap();
        image_->setPixmap(QPixmap());
        image_->clear();
    }
    if (connect_) {
        connect_->setText(currentStrings().pick("Connect camera", "Camera verbinden"));
        connect_->setVisible(tether_.status() != ConnectionStatus::connected);
    }
    bool arrows = !tether_.liveView() && tether_.photos().size() >= 2;
    if (previous_) previous_->setVisible(arrows);
    if (next_) next_->setVisible(arrows);
}

void Viewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!pixmap_.isNull())
        image_->setPixmap(pixmap_.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
