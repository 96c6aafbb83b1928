// Uploads to the fake Vindora service from the real camera library and its
// simulated Canon camera, run after run. Skipped while the library cannot be
// loaded.
#include "../support/real_bridge.h"
#include "../support/vindora_fixture.h"

#include <QRegularExpression>

namespace kiravo::testing {
namespace {

class VindoraSimulatedCamera : public VindoraFixture {
protected:
    void SetUp() override {
        if (const auto why = loadRealBridge()) GTEST_SKIP() << "the camera library is not available: " << *why;
        VindoraFixture::SetUp();
        prefs.setValue("shootName", "Wedding");
        prefs.setValue("saveLocally", false);
    }

    // One start of the program: signed in with Wedding chosen, `shots`
    // captures of the simulated Canon, each uploaded, then the quit.
    void run(int shots) {
        controller = std::make_unique<TetherController>(native, prefs);
        controller->setTempBase(tmpBase());
        async::waitFor(controller->init());
        makeVindora();
        signInAndChoose();
        ASSERT_TRUE(runWithin(vindora->setFormat(UploadFormat::jpeg)).succeeded());
        ASSERT_TRUE(connectSimulatedCanon(*controller));
        const qsizetype before = vindora->done();
        for (int i = 0; i < shots; ++i) {
            QSignalSpy published(controller.get(), &TetherController::photoSaved);
            async::waitFor(controller->capture());
            ASSERT_TRUE(spinUntil([&] { return published.count() > 0; }));
        }
        ASSERT_TRUE(spinUntil([&] { return vindora->done() == before + shots && vindora->pending() == 0; }));
        async::waitFor(controller->disconnect());
        controller->keepNotUploaded();
        vindora.reset();
        controller.reset();
    }

    NativeCameraBridge native;
};

// Each run held its captures in a fresh folder, so the library numbered them
// from 0001 again and the gallery got a second "-Wedding-0001.jpg".
TEST_F(VindoraSimulatedCamera, TwoRunsWithoutLocalSavingNeverUploadOneNameTwice) {
    run(2);
    if (HasFatalFailure()) return;
    run(2);
    if (HasFatalFailure()) return;
    const QStringList names = sentNames();
    ASSERT_EQ(names.size(), 4) << names.join(' ').toStdString();
    const QRegularExpression named(QStringLiteral("^[0-9]{8}-Wedding-([0-9]{4,})\\.jpg$"));
    QList<int> numbers;
    for (const QString& name : names) {
        const auto match = named.match(name);
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        numbers.append(match.captured(1).toInt());
    }
    EXPECT_EQ(numbers, (QList<int>{1, 2, 3, 4})) << names.join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(out() + "/Not uploaded"));  // every one was uploaded
}

}  // namespace
}  // namespace kiravo::testing
