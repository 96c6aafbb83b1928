// Choosing the Vindora gallery new captures go to: the gallery picker with
// search, refresh and New, the new-gallery dialog with its date picker, and
// the one-line details of a gallery. Everything the service names (gallery
// names, types, dates) is shown as plain text.
#pragma once

#include "vindora/vindora_api.h"

#include <QDate>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class AppLocalizations;
class QDialog;
class QWidget;
class VindoraController;

// The gallery types in their order, each with its display label.
std::vector<std::pair<QString, QString>> galleryTypeLabels(const AppLocalizations& strings);
// The label of a type; a type without one shows as it is.
QString galleryTypeLabel(const AppLocalizations& strings, const QString& type);
// "Delivery · 2024-06-01 · 3 photos"; a gallery whose details were not
// fetched (empty type) shows only its shoot date, or nothing.
QString galleryDetails(const AppLocalizations& strings, const VindoraGallery& gallery);
// YYYY-MM-DD, the year with at least four digits.
QString isoDate(const QDate& date);

// Opens the picker over the window of `context` (loading the list first when
// it is empty, or stale after the service said a gallery is gone); it
// follows the controller while open. Choosing a gallery
// selects it and closes the picker. Returns the dialog; it deletes itself
// when closed.
QDialog* showGalleryPicker(QWidget* context, VindoraController& vindora);

// The new-gallery dialog. When a gallery was made (and selected) it closes
// and calls `onCreated` with it; a failure keeps it open with the reason.
QDialog* openNewGalleryDialog(QWidget* context, VindoraController& vindora,
                              std::function<void(const VindoraGallery&)> onCreated = {});

// A calendar from 1 January 2000 to 1 January 2100 starting at `initial`;
// `picked` gets the chosen day, nothing happens when it is dismissed.
QDialog* openDatePicker(QWidget* context, const QDate& initial, std::function<void(const QDate&)> picked);
