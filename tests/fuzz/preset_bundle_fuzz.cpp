// Zip bundles: any bytes either read as members within the limits or fail
// with the format error; the decompression budget never goes below zero.
#include "preset_support.h"
#include "presets/readers/preset_bundle.h"
#include "presets/readers/preset_limits.h"

using namespace kiravo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray zip(reinterpret_cast<const char*>(data), qsizetype(size));
    int64_t budget = PresetLimits::archiveBytes;
    refusesCleanly([&] {
        std::vector<BundleMember> members = PresetBundle::read(zip, budget);
        require(members.size() <= size_t(PresetLimits::archiveMembers), "member count within the limit");
        for (const BundleMember& m : members) {
            require(!m.bytes || m.bytes->size() <= PresetLimits::memberBytes, "member within the limit");
            require(!m.path.isEmpty() && !m.path.endsWith(u'/'), "no folders among the members");
        }
    });
    require(budget >= 0, "budget never overdrawn");
    return 0;
}
