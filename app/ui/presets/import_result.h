// The dialog that tells what an import added, which features of foreign
// presets were left out and which files held no preset.
#pragma once

#include "presets/preset_files.h"

#include <QCoroTask>

#include <vector>

class AppLocalizations;
class QDialog;
class QWidget;

// The name the dialog gives a kind of left-out feature ("lens corrections").
QString importExtraName(const AppLocalizations& strings, ImportExtra extra);

// Opens the result dialog, modal over the context's window, in the language
// in force now. `added` is what DevelopController::addAll returned. The
// dialog deletes itself when closed.
QDialog* openImportResult(QWidget* context, const PresetImport& import, const std::vector<DevelopPreset>& added);

// The same, completing when the dialog closes.
QCoro::Task<> showImportResult(QWidget* context, const PresetImport& import, const std::vector<DevelopPreset>& added);
