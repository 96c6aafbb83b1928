// The small pages of the settings menu. Each reads its controller and calls
// its operations; the menu wraps each so that it is made again on change.
#pragma once

#include "state/appearance.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QWidget>

QWidget* savingSettings(TetherController& tether);
QWidget* previewSettings(TetherController& tether);
QWidget* simulatorSettings(TetherController& tether);
QWidget* displaySettings(PreviewDisplays& displays);
QWidget* appearanceSettings(AppearanceController& appearance);
QWidget* languageSettings(LanguageController& language);
QWidget* activityLog(TetherController& tether);

// The file-name template dialog; on Save, hands the text to the controller.
void editTemplate(QWidget* context, TetherController& tether);
// The dialog, for tests: the text field and the help label.
QWidget* openTemplateDialog(QWidget* context, TetherController& tether);
