// Every key the program keeps in its preferences file. A stored key that is
// none of them was written by something else (a newer version, a hand edit,
// a damaged line that still looks like a setting): it is set aside with the
// settings that could not be read, so every stored key is checked alike.
// A controller that keeps a new key adds it here; the test that starts
// every controller against a recording store names any key it is missing.
#pragma once

#include <QString>

bool isPreferenceKey(const QString& key);
