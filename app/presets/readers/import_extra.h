// Features of foreign presets that the develop settings cannot express. An
// import notes each kind once, in the order first met, and the result dialog
// names them.
#pragma once

#include <algorithm>
#include <vector>

enum class ImportExtra {
    profile,
    localAdjustments,
    calibration,
    lensCorrections,
    colorNoiseReduction,
    blackAndWhiteMix,
    crop,
    aiTools,
    creativeEffects,
    missingLut,
    other,
};

// An insertion-ordered set: small (eleven kinds at most), so a vector.
class ImportExtras {
public:
    void add(ImportExtra extra) {
        if (!contains(extra)) extras_.push_back(extra);
    }
    bool contains(ImportExtra extra) const { return std::find(extras_.begin(), extras_.end(), extra) != extras_.end(); }
    bool empty() const { return extras_.empty(); }
    const std::vector<ImportExtra>& values() const { return extras_; }
    bool operator==(const ImportExtras&) const = default;

private:
    std::vector<ImportExtra> extras_;
};
