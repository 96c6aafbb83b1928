// Import and export of presets as the user sees them: the file chooser, the
// reading of the picked files, the result dialog and the snack bars.
#pragma once

#include "state/develop.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

// The file chooser, replaceable for tests: open several files (an empty
// list for a cancel) or pick where to save (nothing for a cancel). The
// filter is the label and its extensions.
struct PresetFileChooser {
    std::function<QCoro::Task<QStringList>(QWidget* parent, const QString& label, const QStringList& extensions)> open;
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, const QString& suggestedName,
                                                      const QString& label, const QStringList& extensions)>
        save;
};
void setPresetFileChooser(PresetFileChooser chooser);

// Lets the user pick preset files, adds every new preset to the develop
// controller (applying it when it is the only one) and shows the result.
// A file that cannot be read is listed like any other; nothing escapes.
QCoro::Task<> importPresets(QWidget* context, DevelopController& develop);

// Saves the given presets (standard ones are left out) as an own presets
// file where the user chooses, under `fileName` made safe for a file
// system; tells the outcome in a snack bar.
QCoro::Task<> exportPresets(QWidget* context, std::vector<DevelopPreset> presets,
                            QString fileName = QStringLiteral("Kiravo presets.json"));

// `name` with \ / : * ? " < > | each replaced by "_".
QString safePresetFileName(QString name);
