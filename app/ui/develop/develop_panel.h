// The develop panel: the one screen on which the user edits the current
// look, with the preset bar on top and nine collapsible groups of controls.
// Every change goes at once to DevelopController::update; the panel listens
// to the controller and sets the new values on its widgets in place (never
// rebuilding them under the pointer), so the viewer, filmstrip, gallery and
// preview windows follow each slider movement. Nothing here changes a file.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/develop/develop_adjustments.h"
#include "ui/develop/develop_sheet.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class AdjustmentSlider;
class Choices;
class CollapsibleGroup;
class CurveEditor;
class CurveHistogram;
class ElidedLabel;
class PresetBar;
class QLabel;
class QPushButton;
class QToolButton;

class DevelopControls : public QWidget {
    Q_OBJECT
public:
    DevelopControls(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent = nullptr);

    DevelopController& develop() const { return develop_; }

    // The parts, for tests and the end-to-end run.
    PresetBar* presetBar() const { return presetBar_; }
    CollapsibleGroup* group(DevelopGroup group) const { return groups_[std::size_t(group)]; }
    // By the adjustment's key ("exposure", "mixerRed", "gradeHue", …); none
    // while its group has not been opened.
    AdjustmentSlider* slider(const QString& key) const;
    Choices* curveChoices() const { return curveChoices_; }
    Choices* mixerChoices() const { return mixerChoices_; }
    Choices* gradeChoices() const { return gradeChoices_; }
    CurveEditor* curveEditor() const { return curveEditor_; }
    // The selected photo's histogram behind the curve; only while the Tone
    // curve group is open.
    CurveHistogram* curveHistogram() const { return histogram_; }
    ElidedLabel* lutName() const { return lutName_; }
    QPushButton* lutLoadButton() const { return lutLoad_; }
    QToolButton* lutRemoveButton() const { return lutRemove_; }
    QLabel* warning() const { return warning_; }

    // The preset bar's save action: asks for a name (and group), starting
    // from the active preset's when it is one of the user's own.
    QCoro::Task<> saveAs();
    // The preset bar's delete action: asks first; the look stays either way.
    QCoro::Task<> confirmDelete(DevelopPreset preset);

private:
    // The group's header; its body is filled by fillGroup when first opened.
    QWidget* buildGroup(DevelopGroup group);
    void fillGroup(DevelopGroup group);
    AdjustmentSlider* addSlider(QWidget* parent, const Adjustment& adjustment);
    QWidget* buildCurve(QWidget* parent);
    QWidget* buildLutRow(QWidget* parent);
    // Controller → widgets, with the widgets' signals blocked.
    void sync();
    // The LUT row, once the group has been filled.
    void syncLut(const DevelopSettings& settings);
    // The shared view state → open groups, chips, the shown fields.
    void applyView(bool animated);
    void change(const DevelopSettings& settings);
    void showHistogram();

    DevelopController& develop_;
    QPointer<SelectedPhotoNotifier> selectedPhoto_;
    PresetBar* presetBar_ = nullptr;
    std::array<CollapsibleGroup*, 9> groups_{};
    std::vector<std::pair<AdjustmentSlider*, const Adjustment*>> sliders_;
    Choices* curveChoices_ = nullptr;
    Choices* mixerChoices_ = nullptr;
    Choices* gradeChoices_ = nullptr;
    CurveEditor* curveEditor_ = nullptr;
    CurveHistogram* histogram_ = nullptr;
    ElidedLabel* lutName_ = nullptr;
    QPushButton* lutLoad_ = nullptr;
    QToolButton* lutRemove_ = nullptr;
    QLabel* warning_ = nullptr;
};

// Picks a `.cube` file and makes it the current LUT; the amount stays. A
// file that cannot be read or is no LUT leaves the look as it is and says so
// in a snack bar over the context's window.
QCoro::Task<> loadLut(QWidget* context, DevelopController& develop);

// The `.cube` chooser: the chosen path, none for a cancel. Replaceable for
// tests; an empty function restores the platform's.
using LutFileChooser = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;
void setLutFileChooser(LutFileChooser chooser);

// Whether the develop program can show the whole look (or is still being
// made); once it failed, the panel warns about what the colour matrix leaves
// out. Replaceable for tests; an
// empty function restores the real test.
void setDevelopProgramProbe(std::function<bool()> probe);
bool developProgramAvailable();
