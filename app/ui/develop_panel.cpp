#include "ui/develop_panel.h"

#include "l10n/app_localizations.h"
#include "ui/material.h"

#include <QLabel>
#include <QVBoxLayout>

DevelopChip::DevelopChip(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent)
    : Chip(QString(), QStringLiteral("auto_awesome"), parent), develop_(develop), selectedPhoto_(selectedPhoto) {
    setObjectName(QStringLiteral("developChip"));
    setMinimumHeight(48);
    setFocusPolicy(Qt::NoFocus);
    connect(&develop_, &DevelopController::changed, this, &DevelopChip::refresh);
    connect(this, &QPushButton::clicked, this, [this] { showDevelopSheet(this, develop_, selectedPhoto_); });
    refresh();
}

void DevelopChip::refresh() {
    const auto& s = currentStrings();
    auto preset = develop_.activePreset();
    QString name = preset ? presetName(s, preset->name(), preset->isStandard()) : s.pick("Custom", "Aangepast");
    setText(name);
    setHighlighted(!develop_.settings().isNeutral());
}

DevelopControls::DevelopControls(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent)
    : QWidget(parent), develop_(develop), selectedPhoto_(selectedPhoto) {
    setObjectName(QStringLiteral("developControls"));
    auto* column = new QVBoxLayout(this);
    auto* note = new QLabel(currentStrings().pick("Develop", "Ontwikkelen"), this);
    note->setTextFormat(Qt::PlainText);
    column->addWidget(note);
    column->addStretch();
}

void showDevelopSheet(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto) {
    BottomSheet::Options options;
    options.maxWidth = 640;
    options.maxHeightFraction = 0.7;
    options.barrierOpacity = 0.26;
    BottomSheet::open(context, new DevelopControls(develop, selectedPhoto), options);
}
