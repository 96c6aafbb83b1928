/*
 * Builds the dialog that reports on an import, group by group: presets added, presets passed over,
 * features left out, then the failures in the error colour. The text helpers turn limits, extras
 * and long name lists into words; openImportResult lays the lines out in a scrolling list and
 * sizes the window to them. showImportResult wraps it for a coroutine and takes over the dialog's
 * deletion, which otherwise happens on close. A group with nothing to say gets no line.
 */
#include "ui/presets/import_result.h"

#include "base/signal_wait.h"
#include "kit/labels.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "presets/preset_own_file.h"
#include "ui/presets/lut_text.h"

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
            // One unit is kept for the ellipsis: a name of 100 becomes 79 plus the sign, 80 in
            // all. If the cut falls between the two halves of a surrogate pair, the lone first
            // half goes too, since it is no valid character by itself, and the result is 79.
            name.truncate(longest - 1);
            if (name.back().isHighSurrogate()) name.chop(1);
            name += u'…';
        }
        out << name;
    }
    QString text = out.join(QStringLiteral(", "));
    // Counted against what was written: 23 names give 20 in out and 3 more. With 20 or fewer the
    // difference is 0 and the text ends with the last name.
    const qsizetype more = names.size() - out.size();
    if (more > 0)
        text += s.plural(more, s.pick(" and 1 more file", " en nog 1 bestand"),
                         s.pick(QStringLiteral(" and %1 more files"), QStringLiteral(" en nog %1 bestanden")).arg(s.number(more)));
    return text;
}

// Why a file was refused, as the end of "Not imported: {files} ({why})."
QString refusalText(const AppLocalizations& s, const std::optional<PresetLimits::Limit>& limit) {
    using L = PresetLimits::Limit;
    if (!limit)
        return s.pick("a LUT that holds fewer or more values than its size says",
                      "een LUT met minder of meer waarden dan zijn grootte aangeeft");
    const auto megabytes = [&](int64_t bytes) { return s.number(bytes >> 20); };
    switch (*limit) {
    case L::pickedFileBytes:
        return s.pick(QStringLiteral("larger than %1 MB"), QStringLiteral("groter dan %1 MB"))
            .arg(megabytes(PresetLimits::pickedFileBytes));
    case L::presetTextBytes:
        return s.pick(QStringLiteral("a preset file larger than %1 MB"),
                      QStringLiteral("een voorinstellingsbestand groter dan %1 MB"))
            .arg(megabytes(PresetLimits::presetTextBytes));
    case L::memberBytes:
        return s.pick(QStringLiteral("larger than %1 MB unpacked"), QStringLiteral("uitgepakt groter dan %1 MB"))
            .arg(megabytes(PresetLimits::memberBytes));
    case L::archiveBytes:
        return s.pick(QStringLiteral("more than %1 MB unpacked"), QStringLiteral("uitgepakt meer dan %1 MB"))
            .arg(megabytes(PresetLimits::archiveBytes));
    case L::archiveMembers:
        return s.pick(QStringLiteral("more than %1 files in one bundle"),
                      QStringLiteral("meer dan %1 bestanden in één bundel"))
            .arg(s.number(PresetLimits::archiveMembers));
    case L::bundleDepth:
        return s.pick(QStringLiteral("bundles inside bundles more than %1 deep"),
                      QStringLiteral("bundels in bundels, meer dan %1 diep"))
            .arg(PresetLimits::bundleDepth);
    case L::structureDepth:
        return s.pick(QStringLiteral("nested more than %1 levels deep"), QStringLiteral("meer dan %1 niveaus diep genest"))
            .arg(PresetLimits::structureDepth);
    case L::presetParts:
        return s.pick(QStringLiteral("a preset of more than %1 parts"), QStringLiteral("een voorinstelling van meer dan %1 delen"))
            .arg(s.number(PresetLimits::presetParts));
    case L::ownFilePresets:
        return s.pick(QStringLiteral("more than %1 presets in one file"),
                      QStringLiteral("meer dan %1 voorinstellingen in één bestand"))
            .arg(s.number(qint64(OwnPresetsFile::mostPresets())));
    }
    // The switch has no default, so a compiler can warn when a limit is added without words for
    // it. A value outside the enum would get an empty reason.
    return {};
}

}  // namespace

// Lower-case fragments, since openImportResult joins them with commas behind a colon, as in "crop,
// calibration".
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
    // Zero is an ordinary outcome here: everything may have been there already or been refused,
    // and the lines below tell which.
    const QString title = count == 0 ? s.pick("No new presets imported", "Geen nieuwe voorinstellingen geïmporteerd")
                          : count == 1
                              ? s.pick("1 preset imported", "1 voorinstelling geïmporteerd")
                              : s.pick(QStringLiteral("%1 presets imported"), QStringLiteral("%1 voorinstellingen geïmporteerd"))
                                    .arg(s.number(count));

    // Without a context there is no parent to free the dialog, so WA_DeleteOnClose is what does.
    // The returned pointer is therefore good only until the dialog closes.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("importResult"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* outer = new QVBoxLayout(dialog);
    auto* heading = line(title, dialog, "importTitle");
    heading->setProperty("textStyle", "titleLarge");
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(dialog);
    // The body takes the viewport's width, so long lines wrap within it instead of making the list
    // scroll sideways.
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
            // Both values go into one arg call, which fills the places in a single pass. With
            // chained calls a preset named "Fade %2" would have its own %2 replaced by the group.
            const QString text = p.group().isEmpty() ? QStringLiteral("• %1").arg(p.name())
                                                     : QStringLiteral("• %1 (%2)").arg(p.name(), p.group());
            names->addWidget(line(text, body, "importAdded"));
        }
        if (const qsizetype more = count - 12; more > 0)
            names->addWidget(line(s.pick(QStringLiteral("and %1 more"), QStringLiteral("en nog %1")).arg(s.number(more)),
                                  body, "importMore"));
        column->addLayout(names);
    }
    // What addAll passed over as already there (by name and look), from
    // before or earlier in this import; a look that is not finite is never
    // read, so the rest are those.
    const auto finite = std::count_if(import.presets.begin(), import.presets.end(),
                                      [](const DevelopPreset& p) { return p.settings().isFinite(); });
    // Ten presets read, one of them not finite and six added: 9 - 6 leaves 3 that were already
    // there.
    if (const qint64 already = qint64(finite) - count; already > 0)
        column->addWidget(line(already == 1 ? s.pick("1 preset was already there and is not imported again.",
                                                     "1 voorinstelling was er al en is niet opnieuw geïmporteerd.")
                                            : s.pick(QStringLiteral("%1 presets were already there and are not "
                                                                    "imported again."),
                                                     QStringLiteral("%1 voorinstellingen waren er al en zijn niet "
                                                                    "opnieuw geïmporteerd."))
                                                  .arg(s.number(already)),
                               body, "importAlreadyThere"));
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
    // The hash has no order of its own, so errors keeps the messages as first met and the hash
    // only gathers the names under each. The contains test has to come before the [] that follows
    // it, which creates the key. Two LUTs failing on a full disk and a third on a denied write
    // give two lines.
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
    // One line per reason, in the order first met; a `.cube` the LUT parser
    // refused says what the parser found, as Load .cube… does.
    QStringList reasons;
    QHash<QString, QStringList> refusedFiles;
    for (const RefusedFile& f : import.refused) {
        const QString reason = f.lut ? s.pick(QStringLiteral("not a .cube LUT: %1"), QStringLiteral("geen .cube-LUT: %1"))
                                           .arg(lutFormatText(s, *f.lut))
                                     : refusalText(s, f.limit);
        if (!refusedFiles.contains(reason)) reasons << reason;
        refusedFiles[reason] << f.name;
    }
    for (const QString& reason : reasons) {
        // A single arg call again, as a file name may hold a %2 as well. skippedNames keeps a
        // reason shared by thousands of files to twenty names.
        auto* refused = line(s.pick(QStringLiteral("Not imported: %1 (%2)."), QStringLiteral("Niet geïmporteerd: %1 (%2)."))
                                 .arg(skippedNames(s, refusedFiles.value(reason)), reason),
                             body, "importRefused");
        refused->setStyleSheet(errorColour);
        column->addWidget(refused);
    }
    if (!import.skipped.isEmpty()) {
        auto* skipped = line(s.pick(QStringLiteral("No presets found in: %1."),
                                    QStringLiteral("Geen voorinstellingen gevonden in: %1."))
                                 .arg(skippedNames(s, import.skipped)),
                             body, "importSkipped");
        skipped->setStyleSheet(errorColour);
        column->addWidget(skipped);
    }
    // Takes the spare height when the window is taller than the list, so the lines stay together
    // at the top.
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

    // As high as what it says at its width, the list in full, up to a limit
    // past which the list scrolls. A word-wrapped line's own size hint is
    // made for another width, so the list is measured at the width it gets.
    constexpr int width = 440;
    constexpr int most = 520;
    const QMargins margins = outer->contentsMargins();
    // The width inside the layout's margins is what the list will get: with margins of 12 on both
    // sides, 440 - 24 = 416. The answer is -1 when no line's height depends on its width, and the
    // dialog's own size hint is used below instead.
    const int listHeight = body->heightForWidth(width - margins.left() - margins.right());
    const int whole = outer->hasHeightForWidth() ? outer->totalHeightForWidth(width) : dialog->sizeHint().height();
    // What the window needs besides the list: heading, buttons, spacing and margins. With whole at
    // 300 and a scroll hint of 190 it is 110, so a list of 150 gives a window of 260; a list of
    // 900 gives 1010, which is cut to 520 and scrolls.
    const int chrome = whole - scroll->sizeHint().height();
    const int height = listHeight > 0 ? chrome + listHeight : dialog->sizeHint().height();
    // A scroll area's own least height is some lines more than a short list.
    if (listHeight > 0) scroll->setMinimumHeight(std::min(listHeight, 120));
    dialog->resize(width, std::min(most, height));
    // Set before show, as a change of modality has no effect on a visible window. Unlike exec,
    // show returns at once, so the caller goes on while the dialog is up.
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

// Both references are read only before the first co_await, inside openImportResult. After it just
// the dialog is used, so the import may be gone by then.
QCoro::Task<> showImportResult(QWidget* context, const PresetImport& import, const std::vector<DevelopPreset>& added) {
    // A QPointer, as the context's window can take the dialog down with it during the wait.
    QPointer<QDialog> dialog = openImportResult(context, import, added);
    // Kept until the wait is over: the signal's resumption is queued to the
    // dialog and would be dropped with a dialog already deleted.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    co_await async::signalOrDestroyed(dialog.data(), &QDialog::finished);
    // Null when the parent destroyed it during the wait. It is deleteLater rather than delete
    // because this may run inside an event the dialog is still handling.
    if (dialog) dialog->deleteLater();
}
