/*
 * Tells whether a stored key is one of the program's own, by an exact, case-sensitive lookup in a
 * fixed set. SettingsPreferenceStore asks this for each key it finds in the file at its
 * construction and notes a miss as unknown, which setAsideUnreadable later acts on.
 */
#include "state/preference_keys.h"

#include <QSet>

bool isPreferenceKey(const QString& key) {
    // A key that is stored but not listed here works until the next start. Then it is noted as
    // unknown, and setAsideUnreadable copies its value aside and removes it from the store.
    static const QSet<QString> keys = {
        // develop
        QStringLiteral("developSettings"), QStringLiteral("developPresets"), QStringLiteral("developFavorites"),
        QStringLiteral("developRecent"), QStringLiteral("developHideStandard"),
        // gallery
        QStringLiteral("gallery.tileSize"), QStringLiteral("gallery.format"), QStringLiteral("gallery.newestFirst"),
        // the window
        QStringLiteral("appearance"), QStringLiteral("language"), QStringLiteral("previewDisplays"),
        QStringLiteral("update.ignored"),
        // tethering
        QStringLiteral("outputDir"), QStringLiteral("nameTemplate"), QStringLiteral("showSimulators"),
        QStringLiteral("autoSelectNewest"), QStringLiteral("previewRotations"), QStringLiteral("liveViewRotation"),
        QStringLiteral("autoRotateLiveView"), QStringLiteral("saveLocally"), QStringLiteral("localFormat"),
        QStringLiteral("shootName"), QStringLiteral("shotNumbers"), QStringLiteral("notUploaded.keptIn"),
        QStringLiteral("notUploaded.kept"), QStringLiteral("notUploaded.leftIn"), QStringLiteral("notUploaded.left"),
        QStringLiteral("notUploaded.error"), QStringLiteral("unsavedKept.in"), QStringLiteral("unsavedKept.count"),
        QStringLiteral("outputDirsUsed"),
        // the online gallery
        QStringLiteral("vindora.email"), QStringLiteral("vindora.accountName"), QStringLiteral("vindora.server"),
        QStringLiteral("vindora.galleryId"), QStringLiteral("vindora.galleryName"),
        QStringLiteral("vindora.uploadFormat"), QStringLiteral("vindora.autoUpload"),
    };
    return keys.contains(key);
}
