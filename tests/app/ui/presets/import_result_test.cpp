// The import result dialog: its texts in English and Dutch by what the
// import holds, names as plain text, and closing with OK.
#include "ui/presets/import_result.h"

#include "base/async.h"
#include "l10n/app_localizations.h"

#include "../../support/bounded_wait.h"
#include "../../support/qt_print.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Builds import results by hand, opens the result dialog on them and compares its labels, found by
// object name, with literal English and Dutch texts. Two inputs decide what the dialog says: the
// import, which holds what was read, left out or refused, and the list of presets really added.
// The language is a global that the guard here swaps for its scope, so it has to be in place
// before a dialog is opened. Later tests measure the dialog's height against its content, check
// that every extra has a name in both languages, and click OK to see the awaitable form complete.
struct Language {
    Strings strings;
    explicit Language(bool dutch) {
        // Taken before the swap, so that the destructor can put it back. Guards may nest: the
        // inner one restores the outer one's language, not a fixed default.
        previous = currentStringsPtr();
        setCurrentStrings(dutch ? Strings(std::make_shared<AppLocalizationsNl>()) : Strings(std::make_shared<AppLocalizationsEn>()));
    }
    ~Language() { setCurrentStrings(previous); }
    Strings previous;
};

// A name with no label gives an empty list, not a failure, so a line the dialog leaves out simply
// drops out of a comparison.
QStringList texts(QDialog* dialog, const char* name) {
    QStringList out;
    for (QLabel* l : dialog->findChildren<QLabel*>(QString::fromLatin1(name))) out << l->text();
    return out;
}

// The presets differ in name, and only the first has a group, so P1 covers the text with a group
// and P2 onwards the text without. Zero gives an empty list.
std::vector<DevelopPreset> presets(int n) {
    std::vector<DevelopPreset> out;
    for (int i = 1; i <= n; ++i) out.emplace_back(QStringLiteral("P%1").arg(i), DevelopSettings(), i == 1 ? "Group" : "");
    return out;
}

// The cases fill this by position, so a new field belongs at the end and needs a default;
// otherwise every case below shifts or stops compiling.
struct ResultCase {
    const char* name;
    bool dutch;
    int added;
    bool foreign;
    std::vector<ImportExtra> extras;
    QStringList skipped;
    QString title;
    QStringList lines;  // everything below the title, in order, but the names
    std::vector<LutNotStored> notStored = {};
    std::vector<RefusedFile> refused = {};
    // Presets the import read; those beyond the ones added were there already.
    int read = 0;
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// ResultCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ImportResultDialog : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ImportResultDialog, SaysWhatTheImportHeld) {
    const ResultCase& c = GetParam();
    Language language(c.dutch);
    PresetImport import;
    import.foreignRead = c.foreign;
    // Added one by one, as the import holds its extras in a collection of its own and not in a
    // vector.
    for (ImportExtra e : c.extras) import.extras.add(e);
    import.skipped = c.skipped;
    import.lutNotStored = c.notStored;
    import.refused = c.refused;
    import.presets = presets(std::max(c.read, c.added));
    // Both lists come from the same generator, so the added presets are the first ones of those
    // read. With 3 read and 2 added, one is left over and must be reported as already there; with
    // read left at 0, the larger of the two is the number added and nothing is left over.
    QDialog* dialog = openImportResult(nullptr, import, presets(c.added));
    EXPECT_EQ(texts(dialog, "importTitle"), QStringList{c.title});
    EXPECT_EQ(dialog->windowTitle(), c.title);
    // Labels are gathered by name, so a case must list its expected lines in this order: already
    // there, neutral, extras, LUT not stored, refused, skipped. Within one name they keep the
    // order in which findChildren returns them.
    QStringList lines = texts(dialog, "importAlreadyThere") + texts(dialog, "importNeutral") +
                        texts(dialog, "importExtras") + texts(dialog, "importLutNotStored") +
                        texts(dialog, "importRefused") + texts(dialog, "importSkipped");
    EXPECT_EQ(lines, c.lines);
    // Names come from the imported files and may hold markup. Comparing text() can't show that, as
    // it returns the same string whether the label renders it as rich text or not, so the format
    // is checked on every label.
    for (QLabel* l : dialog->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    dialog->close();
}

using X = ImportExtra;

// "f1.xmp", "f2.xmp", … "fN.xmp".
QStringList files(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QStringLiteral("f%1.xmp").arg(i);
    return out;
}
// The names joined as the report joins them. The cases call it with 20, the number of names shown
// before the rest are only counted.
QString firstFiles(int n) { return files(n).join(QStringLiteral(", ")); }

// Empty braces late in a case hold the place of a field it doesn't use, so that a later one can be
// set. Of 10,020 skipped files, 20 are named and 10,000 counted, with the separator of the
// language. A name of 100,000 letters is cut to 79 and an ellipsis, 80 characters in all; the dot
// after it ends the sentence. Lines that share a reason are merged where that reason first
// appears: Film and Film.cube failed with the same error and stand together, though Warm was
// listed between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportResultDialog,
    ::testing::Values(
        ResultCase{"NothingEnglish", false, 0, true, {}, {"a.xmp", "b.zip"}, "No new presets imported",
                   {"No presets found in: a.xmp, b.zip."}},
        ResultCase{"NothingDutch", true, 0, true, {}, {"a.xmp"}, "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Geen voorinstellingen gevonden in: a.xmp."}},
        // A bundle of millions of empty members must not become a label of
        // millions of names: a screenful, then how many more.
        ResultCase{"ScreenfulOfNamesEnglish", false, 0, false, {}, files(20), "No new presets imported",
                   {"No presets found in: " + firstFiles(20) + "."}},
        ResultCase{"OneMoreEnglish", false, 0, false, {}, files(21), "No new presets imported",
                   {"No presets found in: " + firstFiles(20) + " and 1 more file."}},
        ResultCase{"ManyMoreEnglish", false, 0, false, {}, files(10'020), "No new presets imported",
                   {"No presets found in: " + firstFiles(20) + " and 10,000 more files."}},
        ResultCase{"OneMoreDutch", true, 0, false, {}, files(21), "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Geen voorinstellingen gevonden in: " + firstFiles(20) + " en nog 1 bestand."}},
        ResultCase{"ManyMoreDutch", true, 0, false, {}, files(25), "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Geen voorinstellingen gevonden in: " + firstFiles(20) + " en nog 5 bestanden."}},
        ResultCase{"LongNameCutShort", false, 0, false, {}, {QString(100'000, u'x') + ".xmp"}, "No new presets imported",
                   {"No presets found in: " + QString(79, u'x') + "…."}},
        ResultCase{"OneForeignEnglish", false, 1, true, {X::lensCorrections, X::other}, {}, "1 preset imported",
                   {"Settings a Lightroom or Luminar preset leaves out are set to neutral here.",
                    "Left out, as Kiravo has no equivalent: lens corrections, some other settings."}},
        ResultCase{"OneForeignDutch", true, 1, true, {X::lensCorrections, X::other}, {}, "1 voorinstelling geïmporteerd",
                   {"Instellingen die een Lightroom- of Luminar-voorinstelling niet bevat, worden hier neutraal gezet.",
                    "Weggelaten, omdat Kiravo hier niets voor heeft: lenscorrecties, enkele andere instellingen."}},
        ResultCase{"ManyOwnDutch", true, 3, false, {}, {}, "3 voorinstellingen geïmporteerd", {}},
        // The title counts as the body does.
        ResultCase{"ThousandsEnglish", false, 1200, false, {}, {}, "1,200 presets imported", {}},
        ResultCase{"ThousandsDutch", true, 1200, false, {}, {}, "1.200 voorinstellingen geïmporteerd", {}},
        ResultCase{"NeutralNoteNeedsAnAddedPreset", false, 0, true, {X::missingLut}, {}, "No new presets imported",
                   {"Left out, as Kiravo has no equivalent: a LUT missing from the file."}},
        // One line per storage error, naming every preset it cost.
        ResultCase{"LutNotStoredEnglish", false, 1, false, {}, {"a.xmp"}, "1 preset imported",
                   {"Not imported, as the LUT could not be stored: Film, Film.cube (Cannot write /d/luts/1.cube: No space "
                    "left on device).",
                    "Not imported, as the LUT could not be stored: Warm (Cannot write /d/luts/2.cube: Read-only file "
                    "system).",
                    "No presets found in: a.xmp."},
                   {{"Film", "Cannot write /d/luts/1.cube: No space left on device"},
                    {"Warm", "Cannot write /d/luts/2.cube: Read-only file system"},
                    {"Film.cube", "Cannot write /d/luts/1.cube: No space left on device"}}},
        ResultCase{"LutNotStoredDutch", true, 0, false, {}, {}, "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Niet geïmporteerd, omdat de LUT niet kon worden bewaard: <b>Film</b> (fout)."},
                   {{"<b>Film</b>", "fout"}}},
        // A file refused for a limit is not one without presets: the report
        // names the limit, one line per limit.
        ResultCase{"RefusedForALimitEnglish", false, 0, false, {}, {"empty.xmp"}, "No new presets imported",
                   {"Not imported: many.zip, more.zip (more than 10,000 files in one bundle).",
                    "Not imported: huge.json (larger than 256 MB).",
                    "Not imported: short.cube (a LUT that holds fewer or more values than its size says).",
                    "No presets found in: empty.xmp."},
                   {},
                   {{"many.zip", PresetLimits::Limit::archiveMembers},
                    {"huge.json", PresetLimits::Limit::pickedFileBytes},
                    {"more.zip", PresetLimits::Limit::archiveMembers},
                    {"short.cube", std::nullopt}}},
        ResultCase{"RefusedForALimitDutch", true, 0, false, {}, {}, "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Niet geïmporteerd: many.zip (meer dan 10.000 bestanden in één bundel).",
                    "Niet geïmporteerd: Look.xmp (een voorinstelling van meer dan 100.000 delen).",
                    "Niet geïmporteerd: short.cube (een LUT met minder of meer waarden dan zijn grootte aangeeft)."},
                   {},
                   {{"many.zip", PresetLimits::Limit::archiveMembers},
                    {"Look.xmp", PresetLimits::Limit::presetParts},
                    {"short.cube", std::nullopt}}},
        // A cube the LUT parser refused says what the parser found, as Load
        // .cube… does; two with the same fault share a line.
        ResultCase{"CubeTheParserRefusedEnglish", false, 0, false, {}, {}, "No new presets imported",
                   {"Not imported: oneline-200mb.cube, other.cube (not a .cube LUT: line 1 is too long).",
                    "Not imported: word.cube (not a .cube LUT: line 2 holds an invalid number: zero).",
                    "Not imported: short.cube (a LUT that holds fewer or more values than its size says)."},
                   {},
                   {{"oneline-200mb.cube", std::nullopt, LutFormatError("Line too long", {}, 1)},
                    {"word.cube", std::nullopt, LutFormatError("Invalid double", "zero", 2)},
                    {"other.cube", std::nullopt, LutFormatError("Line too long", {}, 1)},
                    {"short.cube", std::nullopt}}},
        ResultCase{"CubeTheParserRefusedDutch", true, 0, false, {}, {}, "Geen nieuwe voorinstellingen geïmporteerd",
                   {"Niet geïmporteerd: oneline-200mb.cube (geen .cube-LUT: regel 1 is te lang)."},
                   {},
                   {{"oneline-200mb.cube", std::nullopt, LutFormatError("Line too long", {}, 1)}}},
        // Copies of presets already there are not imported, and the report
        // says so rather than nothing.
        ResultCase{"AllAlreadyThereEnglish", false, 0, false, {}, {}, "No new presets imported",
                   {"2,000 presets were already there and are not imported again."}, {}, {}, 2000},
        ResultCase{"OneAlreadyThereEnglish", false, 2, false, {}, {}, "2 presets imported",
                   {"1 preset was already there and is not imported again."}, {}, {}, 3},
        ResultCase{"AllAlreadyThereDutch", true, 0, false, {}, {}, "Geen nieuwe voorinstellingen geïmporteerd",
                   {"2.000 voorinstellingen waren er al en zijn niet opnieuw geïmporteerd."}, {}, {}, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

// With 13 added, 12 are named and 1 is counted.
TEST(ImportResultDialogNames, TwelveShownThenHowManyMoreAsPlainText) {
    Language language(false);
    std::vector<DevelopPreset> added = presets(13);
    added[1] = DevelopPreset("<b>Bold</b>", DevelopSettings());
    // The import itself is empty here: the names shown come from the list of added presets alone.
    QDialog* dialog = openImportResult(nullptr, PresetImport{}, added);
    const QStringList names = texts(dialog, "importAdded");
    ASSERT_EQ(names.size(), 12);
    EXPECT_EQ(names[0], "• P1 (Group)");
    EXPECT_EQ(names[1], "• <b>Bold</b>");
    // The same search as in texts(), so index 1 is the label of the name with markup checked
    // above.
    EXPECT_EQ(dialog->findChildren<QLabel*>("importAdded")[1]->textFormat(), Qt::PlainText);
    EXPECT_EQ(texts(dialog, "importMore"), QStringList{"and 1 more"});
    dialog->close();
    {
        // The inner scope ends the Dutch guard before the English one, which keeps the restores in
        // the right order.
        Language dutch(true);
        // 1,012 less the 12 named leaves 1,000, the smallest count that needs a thousands
        // separator.
        QDialog* many = openImportResult(nullptr, PresetImport{}, presets(1'012));
        EXPECT_EQ(texts(many, "importAdded").size(), 12);
        EXPECT_EQ(texts(many, "importMore"), QStringList{"en nog 1.000"});
        many->close();
    }
}

// The dialog is as high as what it says, up to a limit past which its list
// scrolls: a report of twelve names and "and … more" had some 200 px
// empty under its list.
TEST(ImportResultDialogSize, FitsItsContentUpToALimit) {
    Language language(false);
    // One preset gives a short list, 13 is the first count that adds the "and 1 more" line, and
    // 11,933 has a large count in that line but still only 12 names, so it must fit without
    // scrolling too.
    for (const int added : {1, 13, 11'933}) {
        SCOPED_TRACE(testing::Message() << added << " added");
        PresetImport import;
        import.skipped = files(3);
        QDialog* dialog = openImportResult(nullptr, import, presets(added));
        // Layouts and scroll bars settle through posted events; measured before these run, the
        // geometry could still be that of an unfinished layout.
        QApplication::processEvents();
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const QWidget* body = scroll->widget();
        // The lowest line of the body and the room the view gives it.
        int bottom = 0;
        // The maximum is taken over all labels because findChildren follows the object tree, which
        // need not match the order from top to bottom. A label's geometry is relative to its
        // parent, so the comparison with the viewport counts on the labels being direct children
        // of the body.
        for (const QLabel* l : body->findChildren<QLabel*>()) bottom = std::max(bottom, l->geometry().bottom());
        const int room = scroll->viewport()->height();
        EXPECT_LE(bottom, room) << "a line is hidden below the view";
        // Together with the check above, this keeps the room left under the lowest line between 0
        // and 15 px.
        EXPECT_LT(room - bottom, 16) << "empty space under the list";
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        dialog->close();
    }
    // A report longer than the limit scrolls.
    PresetImport long_;
    // Each error text is different on purpose: presets with the same error share one line, so 40
    // equal errors would make a single line and nothing to scroll.
    for (int i = 0; i < 40; ++i) long_.lutNotStored.push_back({QStringLiteral("L%1").arg(i), QStringLiteral("error %1").arg(i)});
    QDialog* dialog = openImportResult(nullptr, long_, {});
    QApplication::processEvents();
    // The limit holds for the whole dialog, title and button included, not just for the list.
    EXPECT_LE(dialog->height(), 520);
    EXPECT_TRUE(dialog->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
    dialog->close();
}

// Walks the enum by number from 0 to other, which works as long as the values have no gaps and
// other stays last. An extra added before it makes both lists longer than expected, so the test
// fails until its English and Dutch names are entered here. The strings are made directly, so the
// current language plays no part.
TEST(ImportResultDialogNames, EveryExtraHasBothNames) {
    const AppLocalizationsEn en;
    const AppLocalizationsNl nl;
    QStringList english, dutch;
    for (int i = 0; i <= int(ImportExtra::other); ++i) {
        english << importExtraName(en, ImportExtra(i));
        dutch << importExtraName(nl, ImportExtra(i));
    }
    EXPECT_EQ(english, (QStringList{"profile", "masks and local adjustments", "calibration", "lens corrections",
                                    "color noise reduction", "black & white mix", "crop", "AI tools", "creative effects",
                                    "a LUT missing from the file", "some other settings"}));
    EXPECT_EQ(dutch, (QStringList{"profiel", "maskers en lokale aanpassingen", "kalibratie", "lenscorrecties",
                                  "kleurruisreductie", "zwart-witmix", "uitsnede", "AI-tools", "creatieve effecten",
                                  "een LUT die in het bestand ontbreekt", "enkele andere instellingen"}));
}

TEST(ImportResultDialogNames, ShowCompletesWhenOkCloses) {
    Language language(false);
    bool clicked = false;
    // Queued before the dialog is opened, because the wait below blocks this function. The timer
    // fires once that wait turns the event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The list of top-level widgets includes hidden windows, such as a closed dialog not
            // yet deleted, so only a visible one is clicked.
            if (auto* ok = w->findChild<QPushButton*>("importOk"); ok && w->isVisible()) {
                ok->click();
                clicked = true;
            }
        }
    });
    // The limit of 5 seconds turns a dialog that never completes into a failure instead of a
    // hanging test run.
    EXPECT_TRUE(kiravo::testing::finishesWithin(showImportResult(nullptr, PresetImport{}, presets(1)), 5000));
    // Shows that the completion followed a click on OK, and that the button was found under its
    // name.
    EXPECT_TRUE(clicked);
}

}  // namespace
