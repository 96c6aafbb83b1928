/*
 * Builds the pages of the settings menu and the dialog for the file-name template. A page is a
 * fresh widget without a parent, filled once from its controller's current values; no code here
 * refreshes it afterwards, so a change shows when the page is built again. User input goes the
 * other way: a signal handler starts the controller's asynchronous setter and does not wait for
 * it. Widgets get their starting state before their signals are connected, so that building a page
 * stores nothing. The handlers keep references to the controllers, which must outlive the widgets.
 */
#include "ui/settings/settings_pages.h"

#include "l10n/app_localizations.h"
#include "base/async.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/buttons.h"
#include "ui/tether/save_options.h"
#include "ui/settings/settings.h"
#include "kit/theme.h"


#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A settings page: a named widget with a margin-free column.
QWidget* _page(const QString& name) {
    // Without a parent the page belongs to whoever asked for it; its children go with it.
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    return page;
}

// Small secondary text, for subtitles and explanations. The text style is a dynamic property: a
// misspelt name would compile and simply set a different property.
QLabel* note(const QString& text, QWidget* parent) {
    QLabel* label = plainTextLabel(text, parent, {}, "secondary");
    label->setProperty("textStyle", "small");
    return label;
}

// A row with a title, a subtitle and a switch at the end.
ToggleSwitch* switchRow(QVBoxLayout* column, QWidget* parent, const QString& objectName, const QString& title,
                     const QString& subtitle, bool on, std::function<void(bool)> onChange) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    auto* t = new QLabel(title, row);
    texts->addWidget(t);
    // An empty subtitle adds no label, so the title does not sit above a blank line.
    if (!subtitle.isEmpty()) texts->addWidget(note(subtitle, row));
    // The texts take all spare width, which pushes the switch to the end of the row.
    line->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(row);
    toggle->setObjectName(objectName);
    // The visible title is a separate label, so the switch needs the name itself for screen
    // readers.
    toggle->setAccessibleName(title);
    // Set before the connection below: the other way round, a switch that starts on would call
    // onChange while the page is being built and store a value nobody changed.
    toggle->setChecked(on);
    QObject::connect(toggle, &ToggleSwitch::toggled, row, [onChange](bool v) { onChange(v); });
    line->addWidget(toggle);
    column->addWidget(row);
    return toggle;
}

}  // namespace

QWidget* savingSettings(TetherController& tether) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("savingSettings"));
    // The cast is unchecked and relies on _page() installing a QVBoxLayout; another kind of layout
    // there would break each page that does this.
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    column->addWidget(new ShootNameField(tether, page));
    column->addWidget(new LocalSaveOptions(tether, true, page));
    // The template matters only for files written to disk, so its row and the note exist only
    // while saving locally is on. The test runs once, at build time: after a switch the page has
    // to be made again to gain or lose them.
    if (tether.saveLocally()) {
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("fileNamesRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->addWidget(new MaterialIcon(QStringLiteral("drive_file_rename_outline"), 20, row));
        auto* texts = new QVBoxLayout;
        texts->addWidget(new QLabel(s.pick("File names", "Bestandsnamen"), row));
        // Shows the template itself, placeholders included, and not a finished file name.
        auto* current = note(tether.nameTemplate(), row);
        current->setObjectName(QStringLiteral("templateSubtitle"));
        texts->addWidget(current);
        line->addLayout(texts, 1);
        auto* edit = new QPushButton(s.pick("Edit", "Wijzigen"), row);
        edit->setObjectName(QStringLiteral("editTemplate"));
        edit->setProperty("kind", "text");
        // The row is the context object, so the connection ends with it and the captured pointer
        // is not used after the row is gone.
        QObject::connect(edit, &QPushButton::clicked, row, [row, &tether] { editTemplate(row, tether); });
        line->addWidget(edit);
        column->addWidget(row);
        column->addWidget(note(s.pick("Photos are saved as they arrive from the camera, with their original quality. "
                                      "Existing files are never overwritten. With RAW + JPEG on the camera, choose "
                                      "which of the two to keep.",
                                      "Foto's worden opgeslagen zodra ze van de camera binnenkomen, in hun "
                                      "oorspronkelijke kwaliteit. Bestaande bestanden worden nooit overschreven. "
                                      "Maakt de camera RAW + JPEG, kies dan welke van de twee je bewaart."),
                               page));
    }
    return page;
}

// Returns at once with the dialog still open; the outcome arrives through the dialog's signals.
// The pointer is good only until the dialog closes, because it deletes itself then. A null context
// gives a dialog without a parent.
QWidget* openTemplateDialog(QWidget* context, TetherController& tether) {
    const auto& s = currentStrings();
    // The parent is the top-level window and not the row that was clicked: as a child of the row,
    // the dialog would vanish with its typed text if the page were rebuilt meanwhile.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("templateDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(s.pick("File naming", "Bestandsnamen"));
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(s.pick("File naming", "Bestandsnamen"), dialog);
    heading->setProperty("textStyle", "titleLarge");
    column->addWidget(heading);
    column->addWidget(new QLabel(s.pick("Template", "Sjabloon"), dialog));
    auto* field = new QLineEdit(tether.nameTemplate(), dialog);
    field->setObjectName(QStringLiteral("templateField"));
    column->addWidget(field);
    // The placeholders stay outside the translated texts because they are the same in both
    // languages. As the help describes them, {title}_{seq} with shoot name Gala and counter 7
    // stands for Gala_0007 plus the camera file's extension, and the RAW and JPEG of that shot
    // share the 0007. The empty entry becomes a blank line once the list is joined.
    QStringList help{
        QStringLiteral("{title}  ") + s.pick("shoot name", "naam van de shoot"),
        QStringLiteral("{name}  ") + s.pick("camera file name (IMG_1234)", "bestandsnaam van de camera (IMG_1234)"),
        QStringLiteral("{seq}  ") + s.pick("4-digit counter, the same for a shot's RAW and JPEG",
                                           "teller van 4 cijfers, gelijk voor de RAW en JPEG van een opname"),
        QStringLiteral("{date}  YYYYMMDD    {time}  HHMMSS"),
        QString(),
        s.pick("The original extension is kept. Example: {date}-{title}-{seq}",
               "De oorspronkelijke extensie blijft behouden. Voorbeeld: {date}-{title}-{seq}"),
    };
    auto* helpLabel = note(help.join(QLatin1Char('\n')), dialog);
    helpLabel->setObjectName(QStringLiteral("templateHelp"));
    column->addWidget(helpLabel);
    // Cancel then Save, on the right, whatever order the platform prefers.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), dialog);
    auto* save = new QPushButton(s.pick("Save", "Opslaan"), dialog);
    cancel->setObjectName(QStringLiteral("templateCancel"));
    save->setObjectName(QStringLiteral("templateSave"));
    for (auto* b : {cancel, save}) {
        b->setProperty("kind", "text");
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter presses the first
        // such button, here Cancel. With that off, Enter in the field means Save through
        // returnPressed below.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Cancel and Esc both end in reject(), which has no handler here, so the typed text is
    // dropped. Save and Enter share accept(), so the text is stored from one place.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    column->addLayout(buttons);
    // The text goes on as typed: the controller trims it and stores the
    // default template in place of an empty one.
    QObject::connect(dialog, &QDialog::accepted, &tether, [field, &tether] {
        // The field can still be read here: closing only schedules the deletion of the dialog,
        // which happens later in the event loop.
        QString text = field->text();
        async::fireAndForget(tether.setNameTemplate(text), "name template");
    });
    // Has to come before show(), since a change of modality does not take effect on a window
    // already visible.
    dialog->setModal(true);
    dialog->show();
    field->setFocus();
    return dialog;
}

void editTemplate(QWidget* context, TetherController& tether) { openTemplateDialog(context, tether); }

QWidget* previewSettings(TetherController& tether) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("previewSettings"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    // The returned switch is not needed: the row owns it, and its object name is the way to find
    // it again.
    switchRow(column, page, QStringLiteral("autoSelectNewest"), s.pick("Show newest capture", "Nieuwste opname tonen"),
              s.pick("Jump to each new photo as it arrives", "Spring naar elke nieuwe foto zodra die binnenkomt"),
              tether.autoSelectNewest(),
              [&tether](bool on) { async::fireAndForget(tether.setAutoSelectNewest(on), "newest capture"); });
    switchRow(column, page, QStringLiteral("autoRotateLiveView"),
              s.pick("Rotate live view automatically", "Liveweergave automatisch draaien"),
              s.pick("Follows how the camera is held (Nikon Z)", "Volgt hoe de camera wordt vastgehouden (Nikon Z)"),
              tether.autoRotateLiveView(),
              [&tether](bool on) { async::fireAndForget(tether.setAutoRotateLiveView(on), "auto-rotate"); });
    return page;
}

QWidget* simulatorSettings(TetherController& tether) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("simulatorSettings"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    // Wired like the preview switches: the value is read once here, and a toggle goes straight to
    // the controller's setter.
    switchRow(column, page, QStringLiteral("showSimulators"),
              s.pick("Show simulated cameras", "Gesimuleerde camera's tonen"),
              s.pick("List the built-in virtual cameras next to real ones",
                     "Toon de ingebouwde virtuele camera's naast echte"),
              tether.showSimulators(),
              [&tether](bool on) { async::fireAndForget(tether.setShowSimulators(on), "simulated cameras"); });
    column->addWidget(note(s.pick("Simulated cameras behave like a real Canon EOS or a generic PTP camera: they take "
                                  "pictures, change settings and show live view. Useful for trying the app without a "
                                  "camera.",
                                  "Gesimuleerde camera's gedragen zich als een echte Canon EOS of een algemene "
                                  "PTP-camera: ze maken foto's, wijzigen instellingen en tonen liveweergave. Handig "
                                  "om de app zonder camera uit te proberen."),
                           page));
    return page;
}

QWidget* displaySettings(PreviewDisplays& displays) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("displaySettings"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    auto* intro = note(s.pick("Show the photo or live view fullscreen on these displays, e.g. for a client. Press Esc "
                              "on a display to close it.",
                              "Toon de foto of liveweergave schermvullend op deze schermen, bijvoorbeeld voor een "
                              "klant. Druk op Esc op een scherm om het te sluiten."),
                       page);
    // A style sheet on the widget itself wins over one set on the application, so this size holds
    // whatever the small text style asks for.
    intro->setStyleSheet(QStringLiteral("font-size: 12px;"));
    column->addWidget(intro);
    // With no displays the loop below adds nothing, and this line keeps the page from ending after
    // the intro.
    if (displays.displays().empty()) column->addWidget(new QLabel(s.pick("No displays found", "Geen schermen gevonden"), page));
    for (const auto& d : displays.displays()) {
        auto* row = new QWidget(page);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto* box = new QCheckBox(row);
        // The key tells the rows apart: a display with key A gets the box display_A. Two displays
        // with the same key would share a name.
        box->setObjectName(QStringLiteral("display_") + d.key);
        // Before the connection, as in switchRow(): otherwise building the page would enable each
        // display that is already open once more.
        box->setChecked(displays.isOpen(d.key));
        // The handler runs long after this loop, when the list may have changed, so it keeps its
        // own copy; a captured reference to the list's element could dangle.
        PreviewDisplay display = d;
        QObject::connect(box, &QCheckBox::stateChanged, row, [&displays, display](int state) {
            // A partial state counts as off.
            async::fireAndForget(displays.setEnabled(display, state == Qt::Checked), "preview display");
        });
        line->addWidget(box);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(d.label, row);
        // The label is not a text of the app. Left to detect the format, QLabel would render a
        // name containing tags as markup.
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        if (d.isPrimary) texts->addWidget(note(s.pick("Primary display", "Hoofdscherm"), row));
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    return page;
}

QWidget* appearanceSettings(AppearanceController& appearance) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("appearanceSettings"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    auto* choice = new SegmentedButton(page);
    choice->setObjectName(QStringLiteral("appearanceChoice"));
    // The order is the contract between mode and segment: texts, icons and this table must list
    // the same modes in the same order. Being static, the table can be used in the handler without
    // a capture and after this function has returned.
    static constexpr ThemeMode kModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
    // The position in the table is the segment's index: system gives 0, light 1, dark 2. A mode
    // missing from the table would give 3, which is no segment.
    int selected = int(std::find(std::begin(kModes), std::end(kModes), appearance.mode()) - std::begin(kModes));
    choice->setSegments({s.pick("Match system", "Zoals systeem"), s.pick("Light", "Licht"), s.pick("Dark", "Donker")},
                        selected,
                        {QStringLiteral("brightness_auto"), QStringLiteral("light_mode"), QStringLiteral("dark_mode")});
    QObject::connect(choice, &SegmentedButton::selectedChanged, page, [&appearance](int index) {
        // The check keeps an index such as -1, for no selection, from reading outside the table.
        // Its 3 is the table's length and has to grow with it.
        if (index >= 0 && index < 3) async::fireAndForget(appearance.setMode(kModes[index]), "appearance");
    });
    column->addWidget(choice);
    column->addWidget(note(s.pick("Photos and live view are always shown on a neutral dark background, so the theme "
                                  "does not affect how you judge colour.",
                                  "Foto's en liveweergave worden altijd op een neutrale donkere achtergrond getoond, "
                                  "zodat het thema je kleurbeoordeling niet beïnvloedt."),
                           page));
    return page;
}

QWidget* languageSettings(LanguageController& language) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("languageSettings"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    // No value stands for following the system; it gets the object name language_system, next to
    // language_en and language_nl.
    const std::optional<QString> codes[] = {std::nullopt, QStringLiteral("en"), QStringLiteral("nl")};
    for (const auto& code : codes) {
        auto* radio = new QRadioButton(languageLabel(s, code), page);
        radio->setObjectName(QStringLiteral("language_") + code.value_or(QStringLiteral("system")));
        // Two empty optionals compare equal and an empty one differs from any code, so at most one
        // button is checked. A stored language outside this list checks none.
        radio->setChecked(language.language() == code);
        // clicked comes only from the user, whereas toggled would also report the button that
        // loses its check. The code is captured by value because the array ends with this
        // function.
        QObject::connect(radio, &QRadioButton::clicked, page, [&language, code] {
            // A click on the button already checked also arrives here; the comparison keeps it
            // from storing the same language again.
            if (language.language() != code) async::fireAndForget(language.setLanguage(code), "language");
        });
        column->addWidget(radio);
    }
    return page;
}

QWidget* activityLog(TetherController& tether) {
    const auto& s = currentStrings();
    auto* page = _page(QStringLiteral("activityLog"));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    column->setSpacing(2);
    if (tether.log().empty()) {
        column->addWidget(note(s.pick("Nothing yet", "Nog niets"), page));
        return page;
    }
    // The theme in force, told by the window colour of the palette.
    const ColorScheme& colors = currentColorScheme();
    // At most the first 100 entries, in the log's own order: 250 entries show indexes 0 to 99, 3
    // entries show 0 to 2. This bounds the number of labels made each time the page is built.
    qsizetype n = std::min<qsizetype>(100, qsizetype(tether.log().size()));
    for (qsizetype i = 0; i < n; ++i) {
        const LogEntry& entry = tether.log()[size_t(i)];
        auto* line = new QLabel(page);
        line->setObjectName(QStringLiteral("logLine"));
        line->setWordWrap(true);
        line->setTextFormat(Qt::RichText);
        // Only the time of day is shown, in the local zone, so entries on either side of midnight
        // are told apart by their order alone.
        QString time = entry.time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        // The label renders rich text, so a message containing < or & must be escaped or parts of
        // it would be taken for markup.
        QString message = entry.message.toHtmlEscaped();
        // All four values go into one arg() call, which fills them in a single pass: a message
        // that itself contains %1 stays as it is, where chained calls would replace it. For an
        // ordinary entry %3 is empty and leaves a bare span; for an error it adds the error
        // colour. The colours are fixed in the text, so a line keeps those of the theme it was
        // built under.
        line->setText(QStringLiteral("<span style=\"color:%1\">%2&nbsp;&nbsp;</span><span%3>%4</span>")
                          .arg(colors.onSurfaceVariant.name(), time,
                               entry.error ? QStringLiteral(" style=\"color:%1\"").arg(colors.error.name()) : QString(),
                               message));
        // The same flag on the widget, so that an error line can be recognised without parsing its
        // HTML.
        line->setProperty("error", entry.error);
        line->setProperty("textStyle", "small");
        column->addWidget(line);
    }
    return page;
}
