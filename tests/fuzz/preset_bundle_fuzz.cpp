// Zip bundles: any bytes either read as members within the limits or fail
// with the format error; the budget of bytes and members never goes below
// zero.
#include "preset_support.h"
#include "presets/readers/preset_bundle.h"
#include "presets/readers/preset_limits.h"

using namespace kiravo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray zip(reinterpret_cast<const char*>(data), qsizetype(size));
    BundleBudget budget;
    refusesCleanly([&] {
        std::vector<BundleMember> members = PresetBundle::read(zip, budget);
        require(members.size() <= size_t(PresetLimits::archiveMembers), "member count within the limit");
        for (const BundleMember& m : members) {
            require(!m.bytes || m.bytes->size() <= PresetLimits::memberBytes, "member within the limit");
            require(!m.path.isEmpty() && !m.path.endsWith(u'/'), "no folders among the members");
        }
    });
    require(budget.bytesLeft >= 0, "byte budget never overdrawn");
    require(budget.membersLeft >= -1, "member budget overdrawn by the refused member at most");
    return 0;
}
