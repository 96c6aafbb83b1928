#include "state/preview_displays.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>

PreviewDisplays::PreviewDisplays(TetherController& tether, DevelopController& develop, PreferenceStore* preferences,
                                 QObject* parent)
    : QObject(parent), tether_(tether), develop_(develop), preferences_(preferences) {
    // The token that every preview window of this run must say in its hello.
    quint64 a = QRandomGenerator::system()->generate64(), b = QRandomGenerator::system()->generate64();
    token_ = QString::number(a, 16) + QString::number(b, 16);
}

void PreviewDisplays::listScreens() {
    displays_.clear();
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
        QSize size = s->size() * s->devicePixelRatio();
        QString label = s->name() + QStringLiteral(" (%1 x %2)").arg(size.width()).arg(size.height());
        displays_.push_back({s->name(), label, s == primary});
    }
}

QCoro::Task<> PreviewDisplays::init() {
    QStringList saved;
    if (preferences_) saved = preferences_->stringList(QStringLiteral("previewDisplays")).value_or(QStringList{});
    listScreens();
    for (const auto& d : displays_)
        if (saved.contains(d.key)) open_.insert(d.key);
    emit changed();
    co_return;
}

QCoro::Task<> PreviewDisplays::refresh() {
    listScreens();
    emit changed();
    co_return;
}

QCoro::Task<> PreviewDisplays::setEnabled(PreviewDisplay display, bool on) {
    if (on)
        open_.insert(display.key);
    else
        open_.remove(display.key);
    save();
    emit changed();
    co_return;
}

void PreviewDisplays::save() {
    if (!preferences_) return;
    QStringList keys(open_.begin(), open_.end());
    keys.sort();
    preferences_->setValue(QStringLiteral("previewDisplays"), keys);
}

void PreviewDisplays::setDisplaysForTest(std::vector<PreviewDisplay> displays) {
    displays_ = std::move(displays);
    emit changed();
}
