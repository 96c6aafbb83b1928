// The words a photographer reads for a `.cube` text the LUT parser refused,
// the same wherever the file was picked (Load .cube…, Import presets…).
#pragma once

#include <QString>

class AppLocalizations;
class LutFormatError;

// Why the parser refused a text, in the language of `s`, with the line it
// stopped at: "line 1 is too long", "line 3 holds an invalid number: x".
QString lutFormatText(const AppLocalizations& s, const LutFormatError& e);
