/*
 * Tries out the snack bar, bottom sheet and segmented button without the home page, the first two
 * inside a bare main window. Each overlay is opened on a host widget and looked up again through
 * current, while signal spies count what the sheet and the button report.
 */
#include "ui/material.h"

#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Window {
    QMainWindow window;
    Window() {
        window.resize(1000, 700);
        window.setCentralWidget(new QWidget);
        window.show();
    }
};

TEST(SnackBar, ANewMessageReplacesTheShownOneAndStaysPlainText) {
    Window w;
    SnackBar::show(w.window.centralWidget(), "first");
    SnackBar* second = SnackBar::show(w.window.centralWidget(), "<b>IMG_0001.CR3</b> failed");
    QApplication::processEvents();
    EXPECT_EQ(SnackBar::current(&w.window), second);
    EXPECT_EQ(second->message(), "<b>IMG_0001.CR3</b> failed");
    EXPECT_EQ(second->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_LE(second->width(), 560);
}

TEST(BottomSheet, ClosesOnEscOrTheBarrierAndSaysSo) {
    Window w;
    for (bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "barrier");
        auto* content = new QLabel("sheet");
        content->setMinimumHeight(200);
        BottomSheet* sheet = BottomSheet::open(&w.window, content);
        QSignalSpy closed(sheet, &BottomSheet::closed);
        EXPECT_EQ(BottomSheet::current(&w.window), sheet);
        QWidget* panel = content->parentWidget();
        EXPECT_LE(panel->width(), 640);
        // QRect's bottom is its last row, so a panel resting on the lower edge of a 700 pixel
        // window ends at 699.
        EXPECT_EQ(panel->geometry().bottom(), w.window.height() - 1);
        // The barrier click at (5, 5) lands in the top left corner, clear of the panel along the
        // bottom.
        if (byEsc) QTest::keyClick(sheet, Qt::Key_Escape);
        else QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(BottomSheet::current(&w.window), nullptr);
        QApplication::processEvents();
    }
}

TEST(SegmentedButton, ExactlyOneSegmentIsSelected) {
    SegmentedButton seg;
    seg.setSegments({"System", "Light", "Dark"}, 1);
    // The spy starts after setSegments, so only the click is counted.
    QSignalSpy changed(&seg, &SegmentedButton::selectedChanged);
    EXPECT_EQ(seg.selected(), 1);
    seg.segment(2)->click();
    EXPECT_EQ(seg.selected(), 2);
    EXPECT_FALSE(seg.segment(1)->isChecked());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
}

}  // namespace
