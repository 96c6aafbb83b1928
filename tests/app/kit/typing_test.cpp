/*
 * Checks that a line edit wrapped in TypingShortcuts keeps the keys its window uses as shortcuts.
 * One test types into the field of a Page, whose actions count their triggers; the text, the
 * cursor and the counters show who got each key. The other asks claims() directly about keys with
 * modifiers and needs no window.
 */
#include "kit/typing.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window with single-key shortcuts, like the home page, and a guarded field.
struct Page {
    QMainWindow window;
    QLineEdit* field = new QLineEdit;
    int fired = 0;
    int escapes = 0;
    int ctrlR = 0;

    Page() {
        auto* guard = new TypingShortcuts(field);
        // The window takes ownership of the guard.
        window.setCentralWidget(guard);
        for (QKeySequence key : {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Right),
                                 QKeySequence(Qt::Key_G), QKeySequence(Qt::Key_L), QKeySequence(Qt::Key_R),
                                 QKeySequence(Qt::SHIFT | Qt::Key_R)}) {
            auto* a = new QAction(&window);
            a->setShortcut(key);
            // One counter serves all seven keys, so a zero shows that none of them fired.
            QObject::connect(a, &QAction::triggered, [this] { ++fired; });
            // A shortcut works only once its action belongs to a widget.
            window.addAction(a);
        }
        auto* esc = new QAction(&window);
        esc->setShortcut(Qt::Key_Escape);
        QObject::connect(esc, &QAction::triggered, [this] { ++escapes; });
        window.addAction(esc);
        auto* ctrl = new QAction(&window);
        ctrl->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
        QObject::connect(ctrl, &QAction::triggered, [this] { ++ctrlR; });
        window.addAction(ctrl);
        window.show();
        window.activateWindow();
        field->setFocus();
        QApplication::processEvents();
    }
};

TEST(TypingShortcuts, TheFieldKeepsItsKeysAndEscTravelsOn) {
    Page page;
    // Focus in the field is enough where the platform does not report the window as active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window) || page.field->hasFocus());
    QTest::keyClicks(page.field, "gl r");
    QTest::keyClick(page.field, 'R', Qt::ShiftModifier);
    EXPECT_EQ(page.field->text(), "gl rR");
    // Five characters put the cursor at 5; Left then moves it to 4.
    EXPECT_EQ(page.field->cursorPosition(), 5);
    QTest::keyClick(page.field, Qt::Key_Left);
    EXPECT_EQ(page.field->cursorPosition(), 4);
    QTest::keyClick(page.field, Qt::Key_Right);
    // By now all seven combinations have been typed.
    EXPECT_EQ(page.fired, 0);

    QTest::keyClick(page.field, Qt::Key_Escape);
    EXPECT_EQ(page.escapes, 1);
}

TEST(TypingShortcuts, ClaimsExactlyItsSevenCombinations) {
    EXPECT_TRUE(TypingShortcuts::claims(Qt::Key_Space, Qt::NoModifier));
    EXPECT_TRUE(TypingShortcuts::claims(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_TRUE(TypingShortcuts::claims(Qt::Key_G, Qt::KeypadModifier));  // Num Lock is ignored
    // Shift is accepted with R but not with G.
    EXPECT_FALSE(TypingShortcuts::claims(Qt::Key_G, Qt::ShiftModifier));
    EXPECT_FALSE(TypingShortcuts::claims(Qt::Key_R, Qt::ControlModifier));
    EXPECT_FALSE(TypingShortcuts::claims(Qt::Key_Left, Qt::AltModifier));
    EXPECT_FALSE(TypingShortcuts::claims(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(TypingShortcuts::claims(Qt::Key_X, Qt::NoModifier));
}

}  // namespace
