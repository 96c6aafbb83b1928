// The gallery picker's list under the offscreen platform: the keyboard goes
// row by row as it went through the rows' buttons, a long list is all there
// and filters by the typed text as it is, and a change of the controller
// that leaves the list alone leaves the rows alone too.
#include "../../support/vindora_fixture.h"

#include "ui/vindora/gallery_list.h"
#include "ui/vindora/vindora_galleries.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace kiravo::testing {
namespace {

class GalleryPicker : public VindoraScreenFixture {
public:

    // Signed in with `count` galleries loaded; the picker open over them.
    void open(int count) {
        service.on("GET", "/v1/galleries", FakeAnswer::json(200, manyGalleries(count)));
        ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
        ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries() && !vindora->galleries().empty(); },
                              std::chrono::seconds(20)));
        picker = showGalleryPicker(host.get(), *vindora);
        QApplication::setActiveWindow(picker);
        list = picker->findChild<GalleryListView*>("galleryList");
        ASSERT_TRUE(list);
        drainEvents();
    }
    QString name(int row) const { return list->model()->index(row, 0).data().toString(); }
    int current() const { return list->currentIndex().isValid() ? list->currentIndex().row() : -1; }

    QPointer<QDialog> picker;
    GalleryListView* list = nullptr;
};

struct ChooseKeyCase {
    const char* name;
    Qt::Key key;
};
void PrintTo(const ChooseKeyCase& c, std::ostream* os) { *os << c.name; }

class GalleryPickerKeys : public GalleryPicker, public ::testing::WithParamInterface<ChooseKeyCase> {};

TEST_P(GalleryPickerKeys, TabGoesRowByRowAndTheKeyChoosesTheRow) {
    open(3);
    auto* search = picker->findChild<QLineEdit*>("gallerySearch");
    search->setFocus(Qt::OtherFocusReason);
    // Past New into the list: the first row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(current(), 0);
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(current(), 1);
    QTest::keyClick(list, GetParam().key);
    ASSERT_TRUE(spinUntil([&] { return vindora->gallery() && vindora->gallery()->id == "g2"; }));
    EXPECT_TRUE(spinUntil([&] { return !picker || !picker->isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(Keys, GalleryPickerKeys,
                         ::testing::Values(ChooseKeyCase{"enter", Qt::Key_Return}, ChooseKeyCase{"space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GalleryPicker, TabLeavesAfterTheLastRowAndBacktabComesInAtIt) {
    open(3);
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Tab);
    QTest::keyClick(list, Qt::Key_Tab);
    ASSERT_EQ(current(), 2);
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list) << "Tab on the last row stays in the list";

    // From the first widget of the dialog backwards: round to the last row.
    auto* close = picker->findChild<QToolButton*>("pickerClose");
    close->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(close, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(current(), 2);
    EXPECT_FALSE(vindora->gallery()) << "moving through the rows chose one";
}

// Not trimmed, and in lower case on both sides: " wedding" finds the Smith
// weddings by their last word, but not "Wedding party …", which begins with it.
TEST_F(GalleryPicker, TwentyThousandGalleriesAreAllListedAndFilterByTheTextAsTyped) {
    open(20000);
    EXPECT_EQ(list->model()->rowCount(), 20000);
    EXPECT_EQ(name(0), "Gallery 00001");
    EXPECT_EQ(name(19999), "Wedding party 20000");
    EXPECT_EQ(list->model()->index(0, 0).data(GalleryListModel::DetailsRole).toString(),
              "Delivery · 2024-06-01 · 1 photo");

    auto* search = picker->findChild<QLineEdit*>("gallerySearch");
    search->setText(" WEDDING");
    drainEvents();
    ASSERT_EQ(list->model()->rowCount(), 1800);  // every tenth, less every hundredth
    EXPECT_EQ(name(0), "Gallery 00010 Smith wedding");
    EXPECT_EQ(name(1799), "Gallery 19990 Smith wedding");
    search->setText("party 2000");
    drainEvents();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(name(0), "Wedding party 2000");
    EXPECT_EQ(name(1), "Wedding party 20000");

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return vindora->gallery() && vindora->gallery()->id == "g20000"; }));
}

// The controller tells of every change (an upload's progress, a switch):
// the list is made anew only when the galleries changed, so the keyboard's
// row and the scroll stay where they were, and the chosen mark follows.
TEST_F(GalleryPicker, AChangeThatLeavesTheGalleriesLeavesTheRows) {
    open(300);
    list->setFocus(Qt::OtherFocusReason);
    list->setCurrentIndex(list->model()->index(150, 0));
    list->scrollTo(list->currentIndex());
    const int scrolled = list->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);

    ASSERT_TRUE(runWithin(vindora->setAutoUpload(true)).succeeded());
    ASSERT_TRUE(runWithin(vindora->selectGallery(vindora->galleries()[150])).succeeded());
    drainEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(current(), 150);
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(list->model()->index(150, 0).data(GalleryListModel::ChosenRole).toBool());
    EXPECT_FALSE(list->model()->index(0, 0).data(GalleryListModel::ChosenRole).toBool());

    // A refresh that brings one more gallery makes the rows anew.
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, manyGalleries(301)));
    picker->findChild<QToolButton*>("pickerRefresh")->click();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() == 301; }));
    EXPECT_EQ(resets.count(), 1);
}

}  // namespace
}  // namespace kiravo::testing
