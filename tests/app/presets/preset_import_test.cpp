// An import read on its worker: the picked files as an import reads them
// (no FIFO, device or oversized preset holds it), the reader off the UI
// thread, and a cancel that adds nothing, LUTs included.
#include "presets/preset_import.h"

#include "develop/luts.h"
#include "presets/readers/preset_limits.h"

#include "../support/bounded_wait.h"
#include "../support/qt_print.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using kiravo::testing::runWithin;
using kiravo::testing::spinUntil;

const QByteArray cube = "TITLE \"Film\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
const QByteArray warmXmp =
    "<x xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+0.5\"/>";

class PresetImportJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        LutStore::resetForTesting();
    }
    void TearDown() override { LutStore::resetForTesting(); }

    QString file(const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    static bool endsWithin(PresetImportJob& job) {
        return spinUntil([&] { return job.isEnded(); }, std::chrono::seconds(10));
    }
    static bool cached(const QString& id) { return runWithin(LutStore::load(id)).value.value_or(std::nullopt).has_value(); }

    QTemporaryDir dir;
};

TEST_F(PresetImportJobTest, ReadsPickedFilesOnTheWorkerAndSkipsWhatIsNoRegularFile) {
    const QString pipe = dir.filePath(QStringLiteral("pipe.xmp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A preset text too large for any preset is not read at all, and is
    // named with that limit; a bundle that size is read.
    QFile big(dir.filePath(QStringLiteral("big.xmp")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(PresetLimits::presetTextBytes + 1));
    big.close();
    PresetImportJob job({file("Warm.xmp", warmXmp), pipe, QStringLiteral("/dev/zero"), big.fileName(), dir.path(),
                         file("Film.cube", cube)});
    ASSERT_TRUE(endsWithin(job));
    const PresetImport import = job.takeResult();
    ASSERT_EQ(import.presets.size(), 2u);
    EXPECT_EQ(import.presets[0].name(), "Warm");
    EXPECT_EQ(import.presets[1].name(), "Film");
    EXPECT_EQ(import.skipped, (QStringList{"pipe.xmp", "zero", dir.path().section(u'/', -1)}));
    ASSERT_EQ(import.refused.size(), 1u) << "the one too large is named with its limit";
    EXPECT_EQ(import.refused[0].name, "big.xmp");
    EXPECT_EQ(import.refused[0].limit, PresetLimits::Limit::presetTextBytes);
    // The LUT the worker parsed is in the store once the import is taken.
    EXPECT_TRUE(cached(import.presets[1].settings().lut()));
}

TEST_F(PresetImportJobTest, TheReaderRunsOffTheUiThreadWhileTheLoopAnswers) {
    std::atomic<bool> release{false};
    std::atomic<QThread*> readOn{nullptr};
    PresetImportJob job({QStringLiteral("a.xmp")}, [&](const QStringList&, const LutAdder&, ImportControl& control) {
        readOn = QThread::currentThread();
        control.setProgress(0.5);
        // Bounded: a broken job fails the test instead of holding it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return PresetImport{};
    });
    // The loop runs (the progress is read) while the reader is still busy.
    EXPECT_TRUE(spinUntil([&] { return job.progress() == 0.5; }, std::chrono::seconds(10)));
    EXPECT_FALSE(job.isEnded());
    release = true;
    ASSERT_TRUE(endsWithin(job));
    EXPECT_NE(readOn.load(), nullptr);
    EXPECT_NE(readOn.load(), QThread::currentThread());
    EXPECT_NO_THROW(job.takeResult());
}

// The cancel ends the job at once; what the worker read until it noticed is
// dropped, the LUTs it parsed too.
TEST_F(PresetImportJobTest, CancelledImportAddsNothing) {
    std::atomic<bool> lutAdded{false};
    std::atomic<bool> sawCancel{false};
    QString lutId;
    PresetImportJob job({QStringLiteral("a.cube")}, [&](const QStringList&, const LutAdder& luts, ImportControl& control) {
        PresetImport import;
        lutId = luts(cube, QStringLiteral("Film")).first;
        import.presets.emplace_back("Film", DevelopSettings().withLut(lutId));
        lutAdded = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!control.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        sawCancel = control.cancelled();
        return import;
    });
    QSignalSpy ended(&job, &PresetImportJob::ended);
    ASSERT_TRUE(spinUntil([&] { return lutAdded.load(); }, std::chrono::seconds(10)));
    job.cancel();
    EXPECT_EQ(ended.size(), 1);
    EXPECT_TRUE(job.isEnded());
    EXPECT_TRUE(job.isCancelled());
    EXPECT_THROW(job.takeResult(), std::logic_error);
    // Imports run one after the other: once a later one has ended, the
    // worker's end of this one has reached it too, and must add nothing late.
    PresetImportJob later({}, [](const QStringList&, const LutAdder&, ImportControl&) { return PresetImport{}; });
    ASSERT_TRUE(endsWithin(later));
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(cached(lutId));
}

TEST_F(PresetImportJobTest, WhatTheReaderThrowsReachesTheCaller) {
    PresetImportJob job({QStringLiteral("a.xmp")}, [](const QStringList&, const LutAdder&, ImportControl&) -> PresetImport {
        throw std::runtime_error("reader broke");
    });
    ASSERT_TRUE(endsWithin(job));
    EXPECT_THROW(job.takeResult(), std::runtime_error);
}

}  // namespace
