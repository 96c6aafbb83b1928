// What the activity log says when the preferences file cannot be written
// (full disk, read-only folder) and when it can again.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class PreferenceStore;
class SettingsPreferenceStore;
class TetherController;

// Logs the store's failed writes as errors (so the home page shows them as
// snack bars) and its recovery as an ordinary line, from now on.
void reportPreferenceWrites(SettingsPreferenceStore& store, TetherController& log);

// "Could not save your presets and other settings to {file}: {reason}. …",
// naming the keys in words, each kind once.
QString preferenceWriteFailedText(const QStringList& keys, const QString& file, const QString& reason);

// Sets aside the settings that could not be read and the stored keys the
// program does not keep (PreferenceStore::setAsideUnreadable), then hands
// `told`, while `context` lives, the sentence that names them, with their
// defaults now in use and where what they held is kept, after why the
// settings file could not be read at all; empty when everything read.
void setAsideUnreadSettings(PreferenceStore& store, QObject* context, std::function<void(const QString&)> told);
