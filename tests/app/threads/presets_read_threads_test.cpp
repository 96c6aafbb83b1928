// The stored presets are read and parsed on a worker while the UI thread
// goes on; a change of the list made meanwhile (a preset saved, presets
// imported, a group renamed) takes the read in first and is then written by
// the store's writer thread. Whatever the order, the list holds what was
// stored and the change, and so does its file afterwards. Also run under
// ThreadSanitizer (scripts/sanitize), where the worker, the writer and the
// UI thread meet.
#include "base/async.h"
#include "develop/develop_preset.h"
#include "state/develop.h"
#include "state/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

constexpr int kStored = 2000;

std::vector<DevelopPreset> manyPresets(int count, const QString& prefix) {
    std::vector<DevelopPreset> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(QStringLiteral("%1 %2").arg(prefix).arg(i, 5, 10, QChar(u'0')),
                         DevelopSettings{}.withExposure(i / double(count)), QStringLiteral("Group %1").arg(i % 4));
    return out;
}

std::set<QString> names(const std::vector<DevelopPreset>& presets) {
    std::set<QString> out;
    for (const DevelopPreset& p : presets) out.insert(p.name());
    return out;
}

struct ChangeCase {
    const char* name;
    std::function<void(DevelopController&)> change;
    // The names the list holds after it, and how many are in "Group 1".
    size_t expected;
    size_t inGroupOne;
    bool duringTheRead;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PresetsReadBesideAChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath());
        SettingsPreferenceStore store;
        DevelopController develop(&store);
        async::waitFor(develop.init());
        develop.addAll(manyPresets(kStored, QStringLiteral("Stored")));
        ASSERT_TRUE(store.flush());
    }

    // What a new start reads of the list.
    std::vector<DevelopPreset> readBack() {
        SettingsPreferenceStore store;
        DevelopController develop(&store);
        async::waitFor(develop.init());
        return develop.userPresets();
    }

    QTemporaryDir dir;
};

TEST_P(PresetsReadBesideAChange, KeepsTheStoredListAndTheChange) {
    SettingsPreferenceStore store;
    ASSERT_TRUE(store.textReader(QStringLiteral("developPresets"))) << "the presets are read on the worker";
    DevelopController develop(&store);
    QCoro::Task<> init = develop.init();  // the worker reads meanwhile
    if (GetParam().duringTheRead) GetParam().change(develop);
    async::waitFor(std::move(init));
    if (!GetParam().duringTheRead) GetParam().change(develop);

    auto check = [&](const std::vector<DevelopPreset>& list, const char* where) {
        EXPECT_EQ(list.size(), GetParam().expected) << where;
        EXPECT_EQ(names(list).size(), list.size()) << where << ": no preset twice";
        EXPECT_EQ(size_t(std::count_if(list.begin(), list.end(),
                                       [](const DevelopPreset& p) { return p.group() == "Group 1"; })),
                  GetParam().inGroupOne)
            << where;
    };
    check(develop.userPresets(), "in the controller");
    ASSERT_TRUE(store.flush());
    check(readBack(), "in the file");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PresetsReadBesideAChange,
    ::testing::Values(
        ChangeCase{"SavedDuringTheRead", [](DevelopController& d) { d.saveAs("New", "Group 1"); }, kStored + 1,
                   kStored / 4 + 1, true},
        ChangeCase{"ImportedDuringTheRead",
                   [](DevelopController& d) { d.addAll(manyPresets(300, QStringLiteral("Imported"))); },
                   kStored + 300, kStored / 4 + 75, true},
        ChangeCase{"GroupRenamedDuringTheRead", [](DevelopController& d) { d.renameGroup("Group 1", "Renamed"); },
                   kStored, 0, true},
        ChangeCase{"SavedAfterTheRead", [](DevelopController& d) { d.saveAs("New", "Group 1"); }, kStored + 1,
                   kStored / 4 + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
