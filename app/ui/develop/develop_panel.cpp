/*
 * Builds the develop panel's controls and keeps them in step with two sources: the controller's
 * settings and the view state shared by all panels. An edit goes from a control through change to
 * the controller, whose changed signal runs sync, and sync writes the settings back into the
 * controls. A click on a header or a mode chip goes to the view state instead, whose signal runs
 * applyView; that opens groups, fills them on first use and ends in sync. Controls inside a group
 * that has not been opened do not exist yet, so code touching them checks for null. The dialogs
 * and the LUT load are coroutines that may outlive the panel.
 */
#include "ui/develop/develop_panel.h"

#include "base/async.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "develop/luts_load.h"
#include "kit/file_dialogs.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/messages.h"
#include "l10n/app_localizations.h"
#include "presets/readers/preset_limits.h"
#include "ui/develop/adjustment_slider.h"
#include "ui/develop/curve_editor.h"
#include "ui/develop/develop_kit.h"
#include "ui/develop/histogram.h"
#include "ui/presets/import_progress.h"
#include "ui/presets/lut_text.h"
#include "ui/presets/preset_bar.h"
#include "ui/presets/preset_dialogs.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// ---- seams ----

QCoro::Task<std::optional<QString>> platformChooseCube(QWidget* parent) {
    const QString label = QStringLiteral("LUT (.cube)");
    const QStringList extensions{QStringLiteral("cube")};
    const QString none;
    const QStringList files = co_await chooseFiles(parent, FileChoice::openOne, label, extensions, none);
    // An empty list means that nothing was chosen, which loadLut takes as the end of the matter.
    co_return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
}

// One chooser for the whole program, returned by reference so that setLutFileChooser can replace
// it.
LutFileChooser& lutChooser() {
    static LutFileChooser chooser = platformChooseCube;
    return chooser;
}

// Empty unless set; developProgramAvailable then asks the shader itself.
std::function<bool()>& programProbe() {
    static std::function<bool()> probe;
    return probe;
}

// ---- the LUT file ----

QString lutFallbackTitle(const QString& path) {
    // "/luts/Warm.CUBE" gives "Warm". Without a slash lastIndexOf returns -1, so the cut starts at
    // 0 and keeps the whole name.
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (name.endsWith(QLatin1String(".cube"), Qt::CaseInsensitive)) name.chop(5);
    return name;
}

// What is wrong with a text whose values do not fill its size, or overfill
// it, in words a photographer can act on; none for another fault.
std::optional<QString> lutCountText(const AppLocalizations& s, const QString& fileName, const LutFormatError& e) {
    const LutEntryCount& n = e.entries();
    // The fault is recognised by the parser's exact message, so the two texts must stay equal;
    // with another wording the caller falls back to the general message. An expected count of 0 or
    // less offers nothing to compare.
    if (e.message() != u"Wrong number of entries" || n.expected <= 0) return std::nullopt;
    // With 27 values expected, 20 held reads as cut short, while 30 held goes on to the text about
    // too many.
    if (n.held < n.expected)
        return s.pick(QStringLiteral("%1 is cut short or damaged: it holds %2 of the %3 values its size says."),
                      QStringLiteral("%1 is afgebroken of beschadigd: het bevat %2 van de %3 waarden die de grootte "
                                     "aangeeft."))
            .arg(fileName, s.number(n.held), s.number(n.expected));
    return s.pick(QStringLiteral("%1 is damaged: it holds %2 values, more than the %3 its size says."),
                  QStringLiteral("%1 is beschadigd: het bevat %2 waarden, meer dan de %3 die de grootte aangeeft."))
        .arg(fileName, s.number(n.held), s.number(n.expected));
}

// Applies a finished load of a chosen `.cube` file; anything that failed
// leaves the look as it is and is told in a snack bar, a text the parser
// refused with the parser's reason.
void applyLoadedLut(QWidget* screen, DevelopController& develop, const QString& path, LutFileLoad& load) {
    const auto& s = currentStrings();
    const QString fileName = QFileInfo(path).fileName();
    // The screen is null when its widget went away during the load. A failure then goes untold,
    // but a good LUT is still applied below.
    auto tell = [screen](const QString& message) {
        if (screen) SnackBar::showError(screen, message);
    };
    // Declared outside the try so that it can be read after it; each handler returns, so the lines
    // below run only after a successful take.
    std::optional<std::pair<QString, LookTable>> added;
    try {
        // Throws what the load failed with. The handler for std::exception is the widest and has
        // to stay last, or the particular messages would not be reached.
        added = load.takeResult();
    } catch (const LutFormatError& e) {
        if (const std::optional<QString> count = lutCountText(s, fileName, e)) tell(*count);
        else
            tell(s.pick(QStringLiteral("%1 is not a .cube LUT (%2)."), QStringLiteral("%1 is geen .cube-LUT (%2)."))
                     .arg(fileName, lutFormatText(s, e)));
        return;
    } catch (const LutStorageError& e) {
        // A sound LUT that could not be kept (disk full, folder gone): it
        // would be missing after a restart, so it is not applied.
        tell(s.pick(QStringLiteral("%1 could not be stored: %2"), QStringLiteral("%1 kon niet worden bewaard: %2"))
                 .arg(fileName, QString::fromUtf8(e.what())));
        return;
    } catch (const std::exception& e) {
        // LutFileError: missing, unreadable, too large, or a FIFO or a
        // device picked here.
        qDebug().noquote() << QStringLiteral("Cannot load the LUT %1: %2").arg(path, QString::fromUtf8(e.what()));
        tell(s.pick(QStringLiteral("%1 is not a .cube LUT."), QStringLiteral("%1 is geen .cube-LUT.")).arg(fileName));
        return;
    }
    // The title written in the LUT wins; without one the file name stands in.
    const QString title = added->second.title().isEmpty() ? lutFallbackTitle(path) : added->second.title();
    // The table's key and its name go in with a single update, so no listener sees the new LUT
    // under the old name.
    develop.update(develop.settings().withLut(added->first).withLutName(title));
}

// Lets a unique_ptr hand its object to the event loop for deletion instead of destroying it on the
// spot.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Made outside the coroutine: GCC 12 miscompiles capturing lambdas made
// inside one.
ProgressJob progressOf(LutFileLoad& load) {
    // The functions hold the load by reference, so the load must outlive whoever calls them.
    return {&load, [&load] { return load.isEnded(); }, [&load] { return load.progress(); }, [&load] { load.cancel(); }};
}

// Plain text keeps any markup in a text literal. The label belongs to the parent; the caller
// places it in a layout.
QLabel* note(const QString& text, const char* tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("textStyle", "small");
    label->setProperty("tone", tone);
    return label;
}

}  // namespace

// ---- seams ----

void setLutFileChooser(LutFileChooser chooser) { lutChooser() = chooser ? std::move(chooser) : platformChooseCube; }

// An empty function brings back the question to the shader.
void setDevelopProgramProbe(std::function<bool()> probe) { programProbe() = std::move(probe); }

// A program still being made is not a reason to warn: only one that failed.
bool developProgramAvailable() { return programProbe() ? programProbe()() : !DevelopShader::hasFailed(); }


// Asks for a file, loads it behind a progress window and applies it. Both waits can last longer
// than the widget or the controller, so what is used after them is reached through guarded
// pointers and checked again.
QCoro::Task<> loadLut(QWidget* context, DevelopController& develop) {
    // Becomes null if the widget is destroyed during a wait; the raw context is used only to start
    // the chooser.
    QPointer<QWidget> screen = context;
    QPointer<DevelopController> controller = &develop;
    try {
        const std::optional<QString> path = co_await lutChooser()(context);
        // Ends quietly when the choice was cancelled or the controller has gone.
        if (!path || !controller) co_return;
        // Read and parsed on the load's worker: the window answers, shows
        // the progress after a moment and can cancel, which changes nothing.
        // The job ends by a signal that resumes this coroutine from inside
        // the job (its watcher or its cancel): it is deleted later, not on
        // the way out of the signal. The progress window gives the keyboard
        // back to the window beneath as it goes, like every dialog.
        std::unique_ptr<LutFileLoad, DeleteLater> job(
            new LutFileLoad(*path, lutFallbackTitle(*path), PresetLimits::pickedFileBytes));
        const QString title = currentStrings().pick("Loading LUT…", "LUT laden…");
        // Guarded as well, since the window is a child of the screen and may be destroyed with it
        // while the load runs.
        QPointer<ImportProgress> progress = new ImportProgress(screen, title, progressOf(*job), ImportProgress::delay());
        // A load that has already ended will not signal again, and waiting for it would leave this
        // coroutine suspended for good.
        if (!job->isEnded()) co_await qCoro(job.get(), &LutFileLoad::ended);
        // Hidden first, so that it gives the keyboard back as a closing
        // dialog does, then gone.
        if (progress) {
            progress->hide();
            progress->deleteLater();
        }
        // Tested before the result is taken: a cancelled load must change nothing and show no
        // error.
        if (job->isCancelled() || !controller) co_return;
        applyLoadedLut(screen, *controller, *path, *job);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Loading a LUT failed:" << e.what();
    }
}

// ---- DevelopControls ----

DevelopControls::DevelopControls(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent)
    : QWidget(parent), develop_(develop), selectedPhoto_(&selectedPhoto) {
    setObjectName(QStringLiteral("developControls"));
    const auto& s = currentStrings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The bar only calls back for saving and deleting. Both are coroutines that wait for a dialog,
    // so they are started here without waiting for them.
    presetBar_ = new PresetBar(
        develop_, selectedPhoto, [this] { async::fireAndForget(saveAs(), "save preset"); },
        [this](const DevelopPreset& preset) { async::fireAndForget(confirmDelete(preset), "delete preset"); }, this);
    column->addWidget(presetBar_);
    // Puts an entry in groups_ for each group. applyView and sync use these entries without a null
    // check, so this must come before the first call of either.
    for (DevelopGroup g : developGroups) column->addWidget(buildGroup(g));
    warning_ = note(s.pick("This device can only show exposure, contrast, white balance, saturation and a dark "
                           "vignette; the other adjustments are not shown.",
                           "Dit apparaat kan alleen belichting, contrast, witbalans, verzadiging en een donker "
                           "vignet tonen; de andere aanpassingen worden niet getoond."),
                    "error", this);
    warning_->setObjectName(QStringLiteral("matrixWarning"));
    column->addWidget(warning_);
    auto* footer = note(s.pick("Changes how photos are shown here and on preview displays. Your files are not "
                               "modified. Double-click a slider to reset it.",
                               "Verandert hoe foto's hier en op voorvertoningsschermen worden getoond. Je bestanden "
                               "worden niet gewijzigd. Dubbelklik op een schuifregelaar om hem te herstellen."),
                        "secondary", this);
    footer->setObjectName(QStringLiteral("developFooter"));
    column->addWidget(footer);
    column->addStretch(1);

    // This closes the loop of an edit: the controls are not refreshed by change itself but by this
    // signal, so changes made elsewhere, such as a preset or a loaded LUT, arrive the same way.
    connect(&develop_, &DevelopController::changed, this, &DevelopControls::sync);
    // The shader program may fail after the panel was made; sync then decides again whether the
    // warning shows.
    connect(&DevelopShader::events(), &DevelopShaderEvents::loadEnded, this, &DevelopControls::sync);
    connect(&DevelopPanelState::instance(), &DevelopPanelState::changed, this, [this] { applyView(true); });
    // The first pass opens the groups that the view state says are open, without a turn of the
    // chevron, fills them and gives the controls their values.
    applyView(false);
}

// Returns null for an unknown key and also for a slider whose group has not been opened yet.
AdjustmentSlider* DevelopControls::slider(const QString& key) const {
    for (const auto& [slider, a] : sliders_)
        if (a->key == key) return slider;
    return nullptr;
}

QWidget* DevelopControls::buildGroup(DevelopGroup g) {
    const auto& s = currentStrings();
    const QString title = groupTitle(s, g);
    auto* group = new CollapsibleGroup(title, this);
    group->setObjectName(QStringLiteral("group_") + QString::number(int(g)));
    group->setResetTooltip(s.pick(QStringLiteral("Reset %1"), QStringLiteral("%1 herstellen")).arg(title));
    // Stored before the builder is set, because fillGroup finds the group through this array.
    groups_[std::size_t(g)] = group;
    // Only the shared state is changed; its signal comes back through applyView, so the group
    // opens in each panel alive.
    connect(group, &CollapsibleGroup::toggleRequested, this, [g] { DevelopPanelState::instance().toggle(g); });
    // The same withDefaults that sync compares against, so after a reset the changed mark and this
    // button disappear.
    connect(group, &CollapsibleGroup::resetRequested, this,
            [this, g] { change(develop_.settings().withDefaults(g)); });
    // A tab switch makes the panel anew; its closed groups are filled when
    // they first open.
    group->setBodyBuilder([this, g] { fillGroup(g); });
    return group;
}

// Run by the group's builder at its first opening, inside applyView. The new controls get their
// values from the sync that ends applyView, not here.
void DevelopControls::fillGroup(DevelopGroup g) {
    const auto& s = currentStrings();
    CollapsibleGroup* group = groups_[std::size_t(g)];
    QWidget* body = group->bodyWidget();
    QVBoxLayout* column = group->body();
    // What a group shows above its sliders.
    switch (g) {
    case DevelopGroup::curve: {
        // The region sliders go below the editor, in its box.
        QWidget* box = buildCurve(body);
        column->addWidget(box);
        // Redirects the loop below: the curve's sliders become children of the box and go under
        // the editor. The cast holds because buildCurve gives its box a QVBoxLayout.
        body = box;
        column = static_cast<QVBoxLayout*>(box->layout());
        break;
    }
    case DevelopGroup::mixer:
        // A chip's index is cast straight to MixerMode, so the chips must stand in the enum's
        // order: index 1 is saturation. The 0 selected here is replaced by the view's mode in
        // applyView.
        mixerChoices_ = new Choices({{s.pick("Hue", "Kleurtoon"), std::nullopt},
                                     {s.pick("Saturation", "Verzadiging"), std::nullopt},
                                     {s.pick("Luminance", "Luminantie"), std::nullopt}},
                                    0, body);
        mixerChoices_->setObjectName(QStringLiteral("mixerModes"));
        connect(mixerChoices_, &Choices::chosen, this,
                [](int i) { DevelopPanelState::instance().setMixerMode(MixerMode(i)); });
        column->addWidget(mixerChoices_);
        break;
    case DevelopGroup::grading:
        // These indexes are cast to GradeRange and must keep its order. The 1 selected here is the
        // midtones, the view state's own start.
        gradeChoices_ = new Choices({{s.pick("Shadows", "Schaduwen"), std::nullopt},
                                     {s.pick("Midtones", "Middentonen"), std::nullopt},
                                     {s.pick("Highlights", "Hooglichten"), std::nullopt},
                                     {s.pick("Global", "Globaal"), std::nullopt}},
                                    1, body);
        gradeChoices_->setObjectName(QStringLiteral("gradeRanges"));
        connect(gradeChoices_, &Choices::chosen, this,
                [](int i) { DevelopPanelState::instance().setGradeRange(GradeRange(i)); });
        column->addWidget(gradeChoices_);
        break;
    case DevelopGroup::lut: column->addWidget(buildLutRow(body)); break;
    // Named one by one instead of a default, so that the compiler can warn when a new group is not
    // handled.
    case DevelopGroup::light:
    case DevelopGroup::color:
    case DevelopGroup::presence:
    case DevelopGroup::detail:
    case DevelopGroup::effects: break;
    }
    // Walks the whole list and keeps this group's entries, so the sliders stand in the order of
    // the field table.
    for (const Adjustment& a : adjustments()) {
        if (a.group != g) continue;
        if (const SliderHeading heading = headingBefore(s, a); !heading.text.isEmpty())
            column->addWidget(new SubHeader(heading.text, heading.top, body));
        column->addWidget(addSlider(body, a));
    }
}

// Makes one slider from its entry, wires its edits and records it in sliders_, where sync and
// slider find it.
AdjustmentSlider* DevelopControls::addSlider(QWidget* parent, const Adjustment& a) {
    const QString& key = a.key;
    auto* slider = new AdjustmentSlider({currentStrings().pick(a.en, a.nl), a.min, a.max, a.divisions, a.reset, a.format},
                                        parent);
    slider->setObjectName(key + QStringLiteral("Slider"));
    slider->track()->setObjectName(key + QStringLiteral("Track"));
    slider->chip()->setObjectName(key + QStringLiteral("Value"));
    // The lambda keeps a pointer to the entry, as sliders_ does, so the entry must be an element
    // of the lasting adjustments list and not a temporary. Each step sets one value on a copy of
    // the settings as they are at that moment, so earlier edits of other controls are kept.
    connect(slider, &AdjustmentSlider::changed, this,
            [this, a = &a](double value) { change(a->set(develop_.settings(), value)); });
    sliders_.emplace_back(slider, &a);
    return slider;
}

QWidget* DevelopControls::buildCurve(QWidget* parent) {
    const auto& s = currentStrings();
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    std::vector<Choices::Option> channels;
    const QString names[] = {QStringLiteral("RGB"), s.pick("Red", "Rood"), s.pick("Green", "Groen"),
                             s.pick("Blue", "Blauw")};
    // The names are looked up by the channel's number and the chips are numbered in this order, so
    // the order must match CurveChannel for the cast below to give the right channel.
    for (CurveChannel c : {CurveChannel::rgb, CurveChannel::red, CurveChannel::green, CurveChannel::blue})
        channels.push_back({names[int(c)], curveChannelColor(c)});
    curveChoices_ = new Choices(channels, 0, box);
    curveChoices_->setObjectName(QStringLiteral("curveChannels"));
    connect(curveChoices_, &Choices::chosen, this,
            [](int i) { DevelopPanelState::instance().setCurve(CurveChannel(i)); });
    column->addWidget(curveChoices_);
    curveEditor_ = new CurveEditor(box);
    curveEditor_->setObjectName(QStringLiteral("curveEditor"));
    curveEditor_->setMaxSide(CurveEditor::defaultSide);
    // The editor hands over points only; they go into the channel the view state shows at that
    // moment.
    connect(curveEditor_, &CurveEditor::changed, this, [this](const CurvePoints& points) {
        change(withCurve(develop_.settings(), DevelopPanelState::instance().curve(), points));
    });
    column->addWidget(curveEditor_);
    auto* hint = note(s.pick("Drag to add or move a point. Double-click a point to remove it.",
                             "Sleep om een punt toe te voegen of te verplaatsen. Dubbelklik op een punt om het te "
                             "verwijderen."),
                      "secondary", box);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    return box;
}

QWidget* DevelopControls::buildLutRow(QWidget* parent) {
    const auto& s = currentStrings();
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    lutName_ = new ElidedLabel(QString(), row);
    lutName_->setObjectName(QStringLiteral("lutName"));
    // Titles of a series often differ only at their ends ("… Day", "… Night").
    lutName_->setElideMode(Qt::ElideMiddle);
    // The stretch gives the name all spare width, while the buttons keep their own.
    layout->addWidget(lutName_, 1);
    lutLoad_ = new QPushButton(s.pick("Load .cube…", ".cube laden…"), row);
    lutLoad_->setObjectName(QStringLiteral("lutLoad"));
    lutLoad_->setProperty("kind", "text");
    lutLoad_->setIcon(glyphIcon(QStringLiteral("file_open"), 18, palette().color(QPalette::Highlight)));
    lutLoad_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(lutLoad_);
    lutRemove_ = glyphButton(QStringLiteral("close"), 18, QStringLiteral("lutRemove"), row);
    lutRemove_->setToolTip(s.pick("Remove LUT", "LUT verwijderen"));
    lutRemove_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(lutRemove_);
    connect(lutLoad_, &QPushButton::clicked, this, [this] { async::fireAndForget(loadLut(this, develop_), "load LUT"); });
    // The same change as the group's reset button, so it does not clear the LUT alone but puts the
    // whole group back to its defaults.
    connect(lutRemove_, &QToolButton::clicked, this,
            [this] { change(develop_.settings().withDefaults(DevelopGroup::lut)); });
    return row;
}

void DevelopControls::change(const DevelopSettings& settings) { develop_.update(settings); }

// Brings the panel in line with the shared view state. The groups come first, because opening one
// may create the editor and the chips that the later lines set.
void DevelopControls::applyView(bool animated) {
    const DevelopPanelState& view = DevelopPanelState::instance();
    for (DevelopGroup g : developGroups) groups_[std::size_t(g)]->setOpen(view.isOpen(g), animated);
    // The histogram decodes the selected photo and follows every change of
    // the look; it is kept only while someone can see it.
    const bool curveOpen = view.isOpen(DevelopGroup::curve);
    if (curveOpen && !histogram_ && selectedPhoto_) {
        histogram_ = new CurveHistogram(*selectedPhoto_, develop_.settings(), this);
        connect(histogram_, &CurveHistogram::histogramChanged, this, &DevelopControls::showHistogram);
    } else if (!curveOpen && histogram_) {
        // Cleared along with the deletion, so showHistogram empties the editor's bins and the next
        // opening makes a new histogram.
        delete histogram_;
        histogram_ = nullptr;
    }
    if (curveEditor_) curveEditor_->setColor(curveChannelColor(view.curve()));
    // Needed on a change of channel too: the histogram stays the same, but other bins of it are
    // shown.
    showHistogram();
    const auto select = [](Choices* choices, int index) {
        if (!choices) return;
        // Keeps the chips from reporting a selection that came from the view state in the first
        // place.
        const QSignalBlocker quiet(choices);
        choices->setSelected(index);
    };
    select(curveChoices_, int(view.curve()));
    select(mixerChoices_, int(view.mixerMode()));
    select(gradeChoices_, int(view.gradeRange()));
    // Last, because groups just filled need their values, and the mixer and grading sliders read
    // the view state to know which band list or wheel they show.
    sync();
}

// Copies the current settings into the controls that exist. It runs on each change, so during a
// drag it also runs for the slider being dragged.
void DevelopControls::sync() {
    const DevelopSettings& s = develop_.settings();
    for (const auto& [slider, a] : sliders_) {
        // Without the block, a value set here could come back as an edit: changed would call
        // change, and the controller would be updated from within its own signal.
        const QSignalBlocker quiet(slider);
        slider->setValue(a->get(s));
        // Tracks are worked out anew each time, since their colours may depend on the settings or
        // the view state.
        if (a->track) slider->setTrackColors(a->track(s));
    }
    // A group counts as changed when resetting it would alter the settings. If only a Light field
    // is off its default, the copy with Light reset differs and the copies for the other groups
    // are equal.
    for (DevelopGroup g : developGroups) groups_[std::size_t(g)]->setChanged(!(s.withDefaults(g) == s));

    // The name label exists once the LUT group has been filled, and so does the slider that
    // syncLut looks up.
    if (lutName_) syncLut(s);
    if (curveEditor_) curveEditor_->setPoints(shownCurve(s, DevelopPanelState::instance().curve()));
    if (histogram_) histogram_->setSettings(s);

    // Shown only when both hold: the shader program is unavailable and the look uses something the
    // matrix cannot show. A look of exposure alone brings no warning.
    warning_->setVisible(!developProgramAvailable() && !s.isMatrixOnly());
}

void DevelopControls::syncLut(const DevelopSettings& s) {
    const bool hasLut = !s.lut().isEmpty();
    // Three cases: no LUT, a LUT without a stored name, which is shown simply as "LUT", and a
    // named one.
    const QString name = !hasLut ? currentStrings().pick("No LUT", "Geen LUT")
                                 : s.lutName().isEmpty() ? QStringLiteral("LUT") : s.lutName();
    // sync runs at every slider step, so the text and tooltip are touched only when the name is a
    // different one.
    if (lutName_->text() != name) {
        lutName_->setText(name);
        // The whole title, for when the row is too short for it.
        setPlainToolTip(lutName_, hasLut ? name : QString());
    }
    const char* tone = hasLut ? "" : "secondary";
    // A style sheet does not notice a changed property by itself; the label has to be polished
    // again to take the new tone.
    if (lutName_->property("tone").toString() != QLatin1String(tone)) {
        lutName_->setProperty("tone", tone);
        repolish(lutName_);
    }
    lutRemove_->setVisible(hasLut);
    // Used without a null check: fillGroup makes this slider in the same run as the name label,
    // which sync tests before calling here.
    slider(QStringLiteral("lutAmount"))->setVisible(hasLut);
}

// Hands the editor the bins of the shown channel, or none while there is no histogram or it has no
// result yet.
void DevelopControls::showHistogram() {
    if (!curveEditor_) return;
    if (histogram_ && histogram_->histogram())
        curveEditor_->setHistogram(curveChannelBins(*histogram_->histogram(), DevelopPanelState::instance().curve()));
    else
        curveEditor_->setHistogram({});
}

QCoro::Task<> DevelopControls::saveAs() {
    // Taken before the wait, so that nothing has to be read through this afterwards.
    DevelopController* develop = &develop_;
    QWidget* context = this;
    QString name, group;
    // Proposes the active preset's own name and group, which makes saving over it easy; for a
    // standard preset, or with none active, both fields start empty.
    if (const std::optional<DevelopPreset> active = develop->activePreset(); active && !active->isStandard()) {
        name = active->name();
        group = active->group();
    }
    const std::optional<DevelopPreset> renaming;
    const std::optional<PresetNameAnswer> answer = co_await PresetNameDialog::ask(context, *develop, name, group, renaming);
    // The controller lives for the run; the panel may be gone by now.
    if (answer) develop->saveAs(answer->name, answer->group);
}

// The preset is taken by value, so the coroutine keeps its own copy through the wait; a reference
// to the bar's preset might be dangling by the time the answer comes.
QCoro::Task<> DevelopControls::confirmDelete(DevelopPreset preset) {
    DevelopController* develop = &develop_;
    QWidget* context = this;
    // The dialog takes a list, so the single preset is wrapped in one, which lives in the
    // coroutine until the answer is in.
    const std::vector<DevelopPreset> presets{preset};
    const bool yes = co_await DeletePresetsDialog::ask(context, presets);
    if (yes) develop->deletePreset(preset);
}
