// The file and folder dialogs a window keeps between uses: each use starts
// as a new dialog would, and each answer reaches only the caller it is for.
#include "../support/bounded_wait.h"

#include "base/async.h"
#include "kit/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace kiravo::testing {
namespace {

// The window is the parent of each dialog a test opens, and the folder starts with two files,
// a.cube and b.cube. The members are public because one test calls openCube through a FileDialogs
// pointer, which protected access would refuse from the derived test class.
class FileDialogs : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"a.cube", "b.cube"}) {
            QFile file(folder.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        window->show();
    }
    // The window goes before the folder its dialogs may show. No event loop runs between tests, so
    // deletions still pending are carried out here by hand.
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The file dialogs shown now.
    static std::vector<QFileDialog*> shownDialogs() {
        std::vector<QFileDialog*> shown;
        // A dialog is a top-level widget even with a parent. A kept dialog stays in this list
        // while hidden, so visibility is what tells a use in progress.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) shown.push_back(dialog);
        return shown;
    }
    // Once the event loop runs: `act` on the one dialog shown.
    static void thenAnswer(std::function<void(QFileDialog*)> act) {
        QTimer::singleShot(0, [act] {
            const auto shown = shownDialogs();
            ASSERT_EQ(shown.size(), 1u);
            act(shown.front());
        });
    }
    // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
    static void choose(QFileDialog* dialog, const QString& path) {
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");  // what the Open button does
    }
    // The label, types and name are members, so they outlive a use that is still waiting for its
    // answer.
    QCoro::Task<QStringList> openCube() {
        return chooseFiles(window.get(), FileChoice::openOne, cubeLabel, cubeTypes, none);
    }

    QTemporaryDir folder;
    std::unique_ptr<QWidget> window;
    const QString cubeLabel = QStringLiteral("LUT");
    const QStringList cubeTypes = {QStringLiteral("cube")};
    const QString none;
};

TEST_F(FileDialogs, TheWindowsDialogComesBackInTheHomeFolderWithNoNameFromItsLastUse) {
    // The file of the last use lies in the home folder the next one shows.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(folder.path()));
    // The pointer only has to be non-null for the deleter to run. That puts HOME back on every way
    // out, a failed ASSERT included.
    const std::unique_ptr<void, std::function<void(void*)>> restoreHome(this, [home](void*) { qputenv("HOME", home); });
    QPointer<QFileDialog> first;
    thenAnswer([&](QFileDialog* dialog) {
        first = dialog;
        choose(dialog, folder.filePath(QStringLiteral("a.cube")));
    });
    const auto chosen = runWithin(openCube(), std::chrono::seconds(5));
    ASSERT_TRUE(chosen.succeeded());
    EXPECT_EQ(*chosen.value, QStringList{folder.filePath(QStringLiteral("a.cube"))});
    // Had the dialog been handed to deleteLater after its use, it would be deleted here and the
    // QPointer would be null below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first) << "the dialog went with its use";

    QString nameShown, directoryShown;
    QStringList filesShown;
    // The fields are read while the dialog is open, since closing it may change them.
    thenAnswer([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog, first.data());
        nameShown = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        directoryShown = dialog->directory().absolutePath();
        filesShown = dialog->selectedFiles();
        dialog->reject();
    });
    const auto cancelled = runWithin(openCube(), std::chrono::seconds(5));
    ASSERT_TRUE(cancelled.succeeded());
    // Cancelling still finishes the use: it gives an empty list, not a failure.
    EXPECT_TRUE(cancelled.value->isEmpty());
    EXPECT_EQ(nameShown, QString());
    EXPECT_EQ(directoryShown, QDir(QDir::homePath()).absolutePath());
    EXPECT_FALSE(filesShown.contains(folder.filePath(QStringLiteral("a.cube"))));

    // A save names the file it suggests, whatever the last use left.
    QString suggestedShown;
    thenAnswer([&](QFileDialog* dialog) {
        suggestedShown = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        dialog->reject();
    });
    const QString suggested = QStringLiteral("Presets.zip");
    const QStringList zip = {QStringLiteral("zip")};
    ASSERT_TRUE(runWithin(chooseFiles(window.get(), FileChoice::save, cubeLabel, zip, suggested),
                          std::chrono::seconds(5))
                    .succeeded());
    EXPECT_EQ(suggestedShown, suggested);
}

// Each use answered as a person answers it: a path in the name field, and
// Return there.
TEST_F(FileDialogs, APathTypedAndEnterChooseItAtEveryUse) {
    // The third pass types the first name again, so the uses cover a name that differs from the
    // last one and a name chosen before.
    for (const char* file : {"a.cube", "b.cube", "a.cube"}) {
        SCOPED_TRACE(file);
        const QString path = folder.filePath(QLatin1String(file));
        thenAnswer([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setFocus(Qt::OtherFocusReason);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
            // Rejecting ends the use with an empty list, so the comparison with the path fails at
            // once instead of the wait running out.
            if (dialog->isVisible()) dialog->reject();  // not taken: the test fails below
        });
        const auto chosen = runWithin(openCube(), std::chrono::seconds(5));
        ASSERT_TRUE(chosen.succeeded());
        EXPECT_EQ(*chosen.value, QStringList{path});
    }
}

// Hidden, the kept dialog reads nothing of the folder it last showed as
// files come into it (a shoot's folder while the camera fills it); in use
// again, it lists what came meanwhile.
TEST_F(FileDialogs, TheKeptDialogFollowsItsFoldersOnlyWhileInUse) {
    // With HOME set to the test's folder, the dialog last shows the very folder that receives
    // files while it is hidden.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(folder.path()));
    const std::unique_ptr<void, std::function<void(void*)>> restoreHome(this, [home](void*) { qputenv("HOME", home); });
    QPointer<QFileDialog> kept;
    QFileSystemModel* model = nullptr;
    bool followedInUse = false;
    thenAnswer([&](QFileDialog* dialog) {
        kept = dialog;
        model = dialog->findChild<QFileSystemModel*>();
        ASSERT_TRUE(model);
        followedInUse = !model->testOption(QFileSystemModel::DontWatchForChanges);
        dialog->reject();
    });
    ASSERT_TRUE(runWithin(openCube(), std::chrono::seconds(5)).succeeded());
    // The model is a child of the dialog, so its plain pointer may be used only while the dialog
    // lives.
    ASSERT_TRUE(kept && model);
    EXPECT_TRUE(followedInUse);
    EXPECT_TRUE(model->testOption(QFileSystemModel::DontWatchForChanges)) << "the hidden dialog follows its folder";

    for (const char* name : {"c.cube", "d.cube"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    int listed = 0;
    thenAnswer([&](QFileDialog* dialog) {
        const QModelIndex shown = model->index(folder.path());
        // The model reads a folder in the background, so its rows arrive while events run. Two
        // files from SetUp and two made while hidden give 4. This wait is shorter than the 10
        // seconds around it, so a short listing is still counted and the dialog closed.
        spinUntil([&] { return model->rowCount(shown) == 4; }, std::chrono::seconds(5));
        listed = model->rowCount(shown);
        dialog->reject();
    });
    ASSERT_TRUE(runWithin(openCube(), std::chrono::seconds(10)).succeeded());
    EXPECT_EQ(listed, 4) << "the files that came while it was hidden are not listed";
}

TEST_F(FileDialogs, AUseWhileTheWindowsDialogIsOpenGetsItsOwnAndEachAnswerGoesToItsCaller) {
    std::optional<QStringList> firstAnswer;
    // The lambda captures nothing: captures would live in a temporary gone after this statement,
    // while parameters are copied into the coroutine and last until it ends.
    async::fireAndForget([](FileDialogs* self, std::optional<QStringList>* answer) -> QCoro::Task<> {
        *answer = co_await self->openCube();
    }(this, &firstAnswer));
    // No event loop has run yet: the dialog is shown before the call first suspends.
    ASSERT_EQ(shownDialogs().size(), 1u);
    QFileDialog* kept = shownDialogs().front();

    // thenAnswer expects a single dialog, and here two are open.
    QTimer::singleShot(0, [&] {
        const auto shown = shownDialogs();
        ASSERT_EQ(shown.size(), 2u);
        // The order of top-level widgets is not fixed, so the new dialog is found as the one that
        // is not the kept one.
        QFileDialog* own = shown[0] == kept ? shown[1] : shown[0];
        choose(own, folder.filePath(QStringLiteral("b.cube")));
    });
    const auto second = runWithin(openCube(), std::chrono::seconds(5));
    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(*second.value, QStringList{folder.filePath(QStringLiteral("b.cube"))});
    // An empty optional means not answered yet, which an empty list from a cancelled use would not
    // show.
    EXPECT_FALSE(firstAnswer) << "the other dialog's answer reached the first caller";

    choose(kept, folder.filePath(QStringLiteral("a.cube")));
    ASSERT_TRUE(spinUntil([&] { return firstAnswer.has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(*firstAnswer, QStringList{folder.filePath(QStringLiteral("a.cube"))});
}

TEST_F(FileDialogs, TheKeptFolderDialogAnswersEachCallerOnceWithItsOwnAnswer) {
    // Each call adds an entry, so a second answer to the same caller shows in the size. An entry
    // without a value is a cancelled choice.
    std::vector<std::optional<QString>> first, second;
    chooseFolder(window.get(), folder.path(), QStringLiteral("Choose"),
                 [&](std::optional<QString> answer) { first.push_back(answer); });
    ASSERT_EQ(shownDialogs().size(), 1u);
    QFileDialog* dialog = shownDialogs().front();
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());
    QMetaObject::invokeMethod(dialog, "accept");
    QCoreApplication::processEvents();
    ASSERT_EQ(first.size(), 1u);
    // A cancelled answer becomes an empty path, which QDir takes as the working directory, so it
    // does not pass for the folder.
    EXPECT_EQ(QDir(first[0].value_or(QString())).absolutePath(), QDir(folder.path()).absolutePath());

    chooseFolder(window.get(), QDir::homePath(), QStringLiteral("Move here"),
                 [&](std::optional<QString> answer) { second.push_back(answer); });
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs().front(), dialog);
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Move here"));
    dialog->reject();
    // A late call to either callback gets its chance to arrive before the counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(first.size(), 1u) << "the first caller was answered again";
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0]);
}

}  // namespace
}  // namespace kiravo::testing
