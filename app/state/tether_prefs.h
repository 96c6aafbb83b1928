// The tether controller's preference keys, with the default each one has
// when it is absent. Shared by the controller's source files only.
#pragma once

// The controller's preferences: key and the default used when it is absent.
namespace tether_pref {
inline constexpr const char* outputDir = "outputDir";                    // default output folder, stored once chosen
inline constexpr const char* nameTemplate = "nameTemplate";              // "{date}-{title}-{seq}"
inline constexpr const char* showSimulators = "showSimulators";          // true
inline constexpr const char* autoSelectNewest = "autoSelectNewest";      // true
inline constexpr const char* previewRotations = "previewRotations";      // JSON object path -> quarter turns, empty
inline constexpr const char* liveViewRotation = "liveViewRotation";      // 0, taken modulo 4
inline constexpr const char* autoRotateLiveView = "autoRotateLiveView";  // true
inline constexpr const char* saveLocally = "saveLocally";                // true
inline constexpr const char* localFormat = "localFormat";                // "both"; an unknown name is unreadable
inline constexpr const char* shootName = "shootName";                    // ""
// The highest shot number each shoot has taken, by shoot folder name: a JSON
// object of whole numbers, empty. Captures held only for their upload leave
// no file in the shoot folder to number after, and uploaded ones may be gone.
inline constexpr const char* shotNumbers = "shotNumbers";
// The output folders this program saved into, newest first, a list of
// absolute paths, empty: a kept capture goes back only into a shoot folder
// inside one of them, whatever its folder's ".shoot" note names.
inline constexpr const char* outputDirsUsed = "outputDirsUsed";
// What the last quit did with captures still held for an upload, for the
// next start's activity log; removed once logged.
inline constexpr const char* notUploadedKeptIn = "notUploaded.keptIn";  // the folder they went to
inline constexpr const char* notUploadedKept = "notUploaded.kept";      // how many, 0
inline constexpr const char* notUploadedLeftIn = "notUploaded.leftIn";  // the folder they stayed in
inline constexpr const char* notUploadedLeft = "notUploaded.left";      // how many, 0
inline constexpr const char* notUploadedError = "notUploaded.error";    // why the first one stayed
// What the last quit kept of the captures held with saving locally off, for
// the next start's activity log; removed once logged.
inline constexpr const char* unsavedKeptIn = "unsavedKept.in";   // the folder they went to
inline constexpr const char* unsavedKept = "unsavedKept.count";  // how many, 0
}  // namespace tether_pref
