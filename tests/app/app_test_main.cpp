// GoogleTest main with a QApplication, so widget tests can build screens.
#include "support/unwritable_folder.h"

#include "kit/focus_return.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

// Lets the waits a test's end set going finish before the next test and the
// process's end: a wait on a dialog or browser deleted with the test's
// window resumes from the event loop, and only then frees its frames.
class FinishWaitsAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        // A resumed wait may end the one that waited on it a turn later.
        for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the read-only and full folders of the tests
    // are mounts that only this process sees.
    kiravo::testing::enterPrivateMountNamespace();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The offscreen platform would reach for GLX on a DISPLAY it finds; these
    // tests are the run without GL (the GL ones are kiravo_gl_tests).
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
    QApplication app(argc, argv);
    // As the program does at start.
    returnFocusFromDialogs(app);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FinishWaitsAtTestEnd);
    return RUN_ALL_TESTS();
}
