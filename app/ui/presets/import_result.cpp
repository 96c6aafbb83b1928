#include "ui/presets/import_result.h"

#include "base/signal_wait.h"
#include "kit/labels.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Preset and file names come from outside: plain text only.
QLabel* line(const QString& text, QWidget* parent, const char* name) {
    QLabel* label = plainTextLabel(text, parent, QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

// At most a screenful of the names of files without presets, each cut
// short when long: a bundle can name thousands of members, and a member's
// name can run to 64 KB.
QString skippedNames(const AppLocalizations& s, const QStringList& names) {
    constexpr qsizetype shown = 20;
    constexpr qsizetype longest = 80;
    QStringList out;
    for (qsizetype i = 0; i < std::min(shown, names.size()); ++i) {
        QString name = names[i];
        if (name.size() > longest) {
            name.truncate(longest - 1);
            if (name.back().isHighSurrogate()) name.chop(1);
            name += u'…';
        }
        out << name;
    }
    QString text = out.join(QStringLiteral(", "));
    const qsizetype more = names.size() - out.size();
    if (more > 0)
        text += s.plural(more, s.pick(" and 1 more file", " en nog 1 bestand"),
                         s.pick(QStringLiteral(" and %1 more files"), QStringLiteral(" en nog %1 bestanden")).arg(more));
    return text;
}

}  // namespace

QString importExtraName(const AppLocalizations& s, ImportExtra extra) {
    switch (extra) {
    case ImportExtra::profile: return s.pick("profile", "profiel");
    case ImportExtra::localAdjustments: return s.pick("masks and local adjustments", "maskers en lokale aanpassingen");
    case ImportExtra::calibration: return s.pick("calibration", "kalibratie");
    case ImportExtra::lensCorrections: return s.pick("lens corrections", "lenscorrecties");
    case ImportExtra::colorNoiseReduction: return s.pick("color noise reduction", "kleurruisreductie");
    case ImportExtra::blackAndWhiteMix: return s.pick("black & white mix", "zwart-witmix");
    case ImportExtra::crop: return s.pick("crop", "uitsnede");
    case ImportExtra::aiTools: return s.pick("AI tools", "AI-tools");
    case ImportExtra::creativeEffects: return s.pick("creative effects", "creatieve effecten");
    case ImportExtra::missingLut: return s.pick("a LUT missing from the file", "een LUT die in het bestand ontbreekt");
    case ImportExtra::other: return s.pick("some other settings", "enkele andere instellingen");
    }
    return {};
}

QDialog* openImportResult(QWidget* context, const PresetImport& import, const std::vector<DevelopPreset>& added) {
    const AppLocalizations& s = currentStrings();
    const qsizetype count = qsizetype(added.size());
    const QString title = count == 0 ? s.pick("No new presets imported", "Geen nieuwe voorinstellingen geïmporteerd")
                          : count == 1
                              ? s.pick("1 preset imported", "1 voorinstelling geïmporteerd")
                              : s.pick(QStringLiteral("%1 presets imported"), QStringLiteral("%1 voorinstellingen geïmporteerd"))
                                    .arg(count);

    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("importResult"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* outer = new QVBoxLayout(dialog);
    auto* heading = line(title, dialog, "importTitle");
    heading->setProperty("textStyle", "titleLarge");
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);  // the groups of lines apart from each other

    if (count > 0) {
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        for (qsizetype i = 0; i < std::min<qsizetype>(count, 12); ++i) {
            const DevelopPreset& p = added[size_t(i)];
            const QString text = p.group().isEmpty() ? QStringLiteral("• %1").arg(p.name())
                                                     : QStringLiteral("• %1 (%2)").arg(p.name(), p.group());
            names->addWidget(line(text, body, "importAdded"));
        }
        if (count > 12) names->addWidget(line(QStringLiteral("• …"), body, "importMore"));
        column->addLayout(names);
    }
    if (import.foreignRead && count > 0)
        column->addWidget(line(s.pick("Settings a Lightroom or Luminar preset leaves out are set to neutral here.",
                                      "Instellingen die een Lightroom- of Luminar-voorinstelling niet bevat, worden "
                                      "hier neutraal gezet."),
                               body, "importNeutral"));
    if (!import.extras.empty()) {
        QStringList features;
        for (ImportExtra extra : import.extras.values()) features << importExtraName(s, extra);
        column->addWidget(line(s.pick(QStringLiteral("Left out, as Kiravo has no equivalent: %1."),
                                      QStringLiteral("Weggelaten, omdat Kiravo hier niets voor heeft: %1."))
                                   .arg(features.join(QStringLiteral(", "))),
                               body, "importExtras"));
    }
    // The theme in force, told by the window colour of the palette.
    const QString errorColour = QStringLiteral("color: %1;").arg(currentColorScheme().error.name());
    // One line per storage error (a full disk says the same for every LUT).
    QStringList errors;
    QHash<QString, QStringList> notStored;
    for (const LutNotStored& p : import.lutNotStored) {
        if (!notStored.contains(p.error)) errors << p.error;
        notStored[p.error] << p.name;
    }
    for (const QString& error : errors) {
        auto* unstored = line(s.pick(QStringLiteral("Not imported, as the LUT could not be stored: %1 (%2)."),
                                     QStringLiteral("Niet geïmporteerd, omdat de LUT niet kon worden bewaard: "
                                                    "%1 (%2)."))
                                  .arg(notStored.value(error).join(QStringLiteral(", ")), error),
                              body, "importLutNotStored");
        unstored->setStyleSheet(errorColour);
        column->addWidget(unstored);
    }
    if (!import.skipped.isEmpty()) {
        auto* skipped = line(s.pick(QStringLiteral("No presets found in: %1."),
                                    QStringLiteral("Geen voorinstellingen gevonden in: %1."))
                                 .arg(skippedNames(s, import.skipped)),
                             body, "importSkipped");
        skipped->setStyleSheet(errorColour);
        column->addWidget(skipped);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("importOk"));
    ok->setProperty("kind", "text");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);
    outer->addLayout(buttons);

    dialog->resize(440, std::min(520, dialog->sizeHint().height() + 40));
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

QCoro::Task<> showImportResult(QWidget* context, const PresetImport& import, const std::vector<DevelopPreset>& added) {
    QPointer<QDialog> dialog = openImportResult(context, import, added);
    // Kept until the wait is over: the signal's resumption is queued to the
    // dialog and would be dropped with a dialog already deleted.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    co_await async::signalOrDestroyed(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
}
