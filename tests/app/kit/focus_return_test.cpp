// Where the keyboard goes when a dialog closes: back to the window that
// opened it, activated again, and to the widget that had the focus there.
// The fixture takes the activation away as each dialog hides, as a window
// manager that activates no window then does.
#include "../support/bounded_wait.h"
#include "../support/no_window_manager.h"

#include "base/async.h"
#include "kit/confirm_dialog.h"
#include "kit/file_dialogs.h"
#include "kit/focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace kiravo::testing {
namespace {

// Each test starts with the window active and the keyboard on photo. The field stands first in the
// column, so focus that merely falls to the window's first widget is not mistaken for a return.
class FocusReturn : public ::testing::Test {
public:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        auto* column = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        field->setObjectName(QStringLiteral("field"));
        photo = new QWidget(window.get());
        // A plain QWidget has Qt::NoFocus by default; this makes photo a widget that takes the
        // keyboard.
        photo->setFocusPolicy(Qt::StrongFocus);
        photo->setObjectName(QStringLiteral("photo"));
        column->addWidget(field);
        column->addWidget(photo);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        photo->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on from a
        // wrong start.
        ASSERT_EQ(QApplication::focusWidget(), photo);
    }
    void TearDown() override {
        // Destroying the window takes the dialogs parented to it along. Deletions still posted
        // after that are sent by hand, so that none is carried into the next test.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The dialog shown now, other than the main window.
    static QWidget* shownDialog() {
        // A dialog with a parent is still a top-level widget, so it is found here. The main window
        // is a plain QWidget and fails the cast. With several dialogs shown the order is not
        // fixed, so callers have one open at a time.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QDialog*>(w)) return w;
        return nullptr;
    }
    // Polls, because the return may need a few turns of the event loop. Both conditions must hold
    // at the same moment: the right widget focused and its window active.
    bool keysBackAt(QWidget* widget) {
        return spinUntil([&] { return QApplication::focusWidget() == widget && window->isActiveWindow(); },
                         std::chrono::seconds(2));
    }

    // Owns field and photo through Qt's parent links; both pointers dangle once TearDown has reset
    // it.
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QWidget* photo = nullptr;

private:
    // As a member it is built before SetUp shows the window and outlives TearDown, so it covers
    // the whole test.
    NoWindowManager noWindowManager_;
};

// A way a dialog is opened over the window and closed again.
struct DialogCase {
    const char* name;
    // Opens the dialog over `window`; the dialog then has the keyboard.
    std::function<void(QWidget* window, const QString& folder)> open;
    // Closes it as the user does, with the dialog given.
    std::function<void(QWidget* dialog, const QString& folder)> close;
};
// GoogleTest finds this by argument lookup and prints the name in failures instead of the struct's
// raw bytes.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogCloses : public FocusReturn, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogCloses, GivesTheKeyboardBackToTheWidgetThatHadIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An empty file will do: the dialogs need only its name in the folder.
    QFile cube(folder.filePath(QStringLiteral("look.cube")));
    ASSERT_TRUE(cube.open(QIODevice::WriteOnly));
    cube.close();

    GetParam().open(window.get(), folder.path());
    // A QPointer turns null when its widget is destroyed, which the case that deletes its dialog
    // makes happen.
    QPointer<QWidget> dialog;
    ASSERT_TRUE(spinUntil([&] { return (dialog = shownDialog()) != nullptr; }, std::chrono::seconds(2)));
    // The test activates the dialog itself. The assertion below matters: were the main window
    // still active, the final check could pass without anything having been given back.
    QApplication::setActiveWindow(dialog);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->isActiveWindow());

    GetParam().close(dialog, folder.path());
    EXPECT_TRUE(keysBackAt(photo)) << "active: "
                                   << (QApplication::activeWindow() ? "some window" : "none") << ", focus: "
                                   << (QApplication::focusWidget()
                                           ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string("none"));
}

// A .cube chosen through the file dialog, as the develop panel does; runs on
// until the dialog finishes.
void chooseCube(QWidget* window, const QString& suggested) {
    // The result is dropped, since the test looks only at the focus. Control has to come back
    // while the dialog is open, so that the test can send it keys.
    async::fireAndForget(chooseFiles(window, FileChoice::openOne, QStringLiteral("LUT"), {QStringLiteral("cube")},
                                     suggested));
}

// The file dialog's name field, focused, where the user types.
QLineEdit* focusedNameField(QWidget* dialog) {
    // This is the object name inside Qt's own file dialog. Without such a child the result is
    // null, which callers assert against.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) name->setFocus(Qt::OtherFocusReason);
    return name;
}

void pressEnterIn(QWidget* dialog, const QString&) {
    // Keys go where a user's would, to the focused widget if it lies inside the dialog. Otherwise
    // the dialog gets them itself.
    QWidget* target = QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget())
                          ? QApplication::focusWidget()
                          : dialog;
    QTest::keyClick(target, Qt::Key_Return);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogCloses,
    ::testing::Values(
        DialogCase{"file_dialog_cancelled_with_esc",
                   [](QWidget* window, const QString&) { chooseCube(window, QString()); },
                   [](QWidget* dialog, const QString& folder) {
                       QLineEdit* name = focusedNameField(dialog);
                       // A failed assertion leaves only this lambda; the test then still runs its
                       // focus check. The same holds in the other rows.
                       ASSERT_TRUE(name);
                       QTest::keyClick(name, Qt::Key_Escape);
                   }},
        DialogCase{"file_dialog_file_chosen_with_enter",
                   [](QWidget* window, const QString& folder) {
                       // The file's full path is suggested, so Enter has a name to accept without
                       // any typing.
                       chooseCube(window, folder + QStringLiteral("/look.cube"));
                   },
                   [](QWidget* dialog, const QString& folder) {
                       QLineEdit* name = focusedNameField(dialog);
                       ASSERT_TRUE(name);
                       QTest::keyClick(name, Qt::Key_Return);
                   }},
        DialogCase{"file_dialog_path_typed_with_its_completer_open_then_enter",
                   [](QWidget* window, const QString&) { chooseCube(window, QString()); },
                   [](QWidget* dialog, const QString& folder) {
                       QLineEdit* name = focusedNameField(dialog);
                       ASSERT_TRUE(name);
                       // The completer offers the file once its folder is read.
                       QTest::keyClicks(name, folder + QStringLiteral("/look.c"));
                       // Without this wait the keys could outrun the completer, and the row would
                       // not cover an open popup.
                       ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() != nullptr; },
                                             std::chrono::seconds(5)));
                       // Completes the typed "look.c" to "look.cube", the file the test created.
                       QTest::keyClicks(name, QStringLiteral("ube"));
                       // An open popup is the one that receives the keyboard. It is looked up
                       // after the typing, which may have closed it.
                       QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : name,
                                       Qt::Key_Return);
                       // The first Enter may do no more than close the popup; if the dialog is
                       // still up, a second one accepts it.
                       if (dialog->isVisible()) QTest::keyClick(name, Qt::Key_Return);
                   }},
        DialogCase{"folder_chooser_accepted",
                   [](QWidget* window, const QString& folder) {
                       chooseFolder(window, folder, QStringLiteral("Choose"), [](std::optional<QString>) {});
                   },
                   [](QWidget* dialog, const QString&) { static_cast<QDialog*>(dialog)->accept(); }},
        DialogCase{"confirm_dialog_confirmed",
                   [](QWidget* window, const QString&) {
                       askToConfirm(window, ConfirmQuestion{"Delete?", "Gone for good.", "Delete"}, [](bool) {});
                   },
                   [](QWidget* dialog, const QString& folder) {
                       // Finds the button by the confirm label given in the question above, so the
                       // two texts must stay equal.
                       for (auto* b : dialog->findChildren<QPushButton*>())
                           if (b->text() == QLatin1String("Delete")) b->click();
                   }},
        DialogCase{"message_box_enter",
                   [](QWidget* window, const QString&) {
                       auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Note"),
                                                   QStringLiteral("Saved."), QMessageBox::Ok, window);
                       box->setAttribute(Qt::WA_DeleteOnClose);
                       // Unlike exec(), open() returns at once, which lets the test press the key.
                       box->open();
                   },
                   pressEnterIn},
        DialogCase{"dialog_deleted_while_shown",
                   [](QWidget* window, const QString&) {
                       // This dialog is neither accepted nor rejected: its destructor takes it off
                       // the screen, and the keyboard must come back all the same.
                       auto* dialog = new QDialog(window);
                       dialog->show();
                   },
                   [](QWidget* dialog, const QString&) { delete dialog; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FocusReturn, AWidgetGoneWhileTheDialogWasOpenLeavesTheKeysWithItsNearestFocusableAncestor) {
    // A panel rebuilt while its dialog was open: the focused button is gone.
    auto* panel = new QWidget(window.get());
    panel->setObjectName(QStringLiteral("panel"));
    panel->setFocusPolicy(Qt::StrongFocus);
    // Keeps the default Qt::NoFocus, so panel is the nearest ancestor of the button that takes
    // focus.
    auto* inner = new QWidget(panel);
    new QVBoxLayout(inner);
    auto* button = new QPushButton(QStringLiteral("Gallery"), inner);
    window->layout()->addWidget(panel);
    panel->show();
    button->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);

    auto* dialog = new QDialog(window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QCoreApplication::processEvents();
    // Takes the button along, so by the time the dialog closes neither the button nor its parent
    // exists to be asked. Only panel is left of that chain.
    delete inner;
    dialog->accept();
    EXPECT_TRUE(keysBackAt(panel));
}

TEST_F(FocusReturn, AWindowOpenedOnTopSinceKeepsTheKeyboard) {
    auto* dialog = new QDialog(window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QCoreApplication::processEvents();

    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    otherField->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // Hides without closing, so WA_DeleteOnClose does not act; hence the deleteLater at the end.
    dialog->hide();
    // The window manager left the other window active.
    QApplication::setActiveWindow(&other);
    // Activation and focus are restored before events run, so a return that was queued by the hide
    // finds the other window active. The second round of events lets work posted during the first
    // run too.
    otherField->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);
    EXPECT_EQ(QApplication::focusWidget(), otherField);
    dialog->deleteLater();
}

TEST_F(FocusReturn, APickerClosedByTheDialogItOpenedLeavesTheKeysToTheWindowBeneathBoth) {
    auto* picker = new QDialog(window.get());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    auto* search = new QLineEdit(picker);
    picker->show();
    QApplication::setActiveWindow(picker);
    search->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // Parented to the picker, so the dialogs form a chain: window, picker, create.
    auto* create = new QDialog(picker);
    create->setAttribute(Qt::WA_DeleteOnClose);
    create->show();
    QApplication::setActiveWindow(create);
    QCoreApplication::processEvents();
    // Made: the new-item dialog closes itself and the picker at once.
    create->accept();
    // No events run between the two calls. The widget that had the keyboard before create, the
    // search field, is in a dialog that is itself closing, so the keys must go on to photo.
    picker->accept();
    EXPECT_TRUE(keysBackAt(photo));
}

}  // namespace
}  // namespace kiravo::testing
