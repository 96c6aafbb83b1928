// The gallery screen: how many columns a width holds, what a click on a tile
// does with and without keys and selection, which bar shows, and deleting and
// moving the selection, where nothing happens to a file unless the user said
// so in the dialog or the folder chooser.
#include "gallery_fixture.h"

#include "ui/gallery/gallery.h"
#include "kit/buttons.h"
#include "base/display_path.h"
#include "kit/file_dialogs.h"
#include "kit/labels.h"
#include "kit/typing.h"
#include "ui/gallery/gallery_bars.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

namespace kiravo::testing {
namespace {

// ---- geometry ----------------------------------------------------------

struct GridCase {
    const char* name;
    // The width to fill and the tile size asked for, without the gap; the tile that results may be
    // a little wider or narrower.
    double width, tile;
    int columns;
    double tileWidth;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GalleryGridGeometry : public ::testing::TestWithParam<GridCase> {};

// The expected numbers follow one rule: columns are width / (tile + 8), rounded up, and the tiles
// share what is left after the 8 pixel gaps between them.
TEST_P(GalleryGridGeometry, FitsAsManyColumnsAsTheTileSizeAllows) {
    const GridCase& c = GetParam();
    const TileView::Layout layout = GalleryView::gridLayout(c.width, c.tile);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_DOUBLE_EQ(layout.tile.width(), c.tileWidth);
    // The height follows from the fitted width, not from the size asked for: 169 wide gives about
    // 206.1 high.
    EXPECT_DOUBLE_EQ(layout.tile.height(), c.tileWidth / 0.82);
    EXPECT_EQ(layout.gap, 8);
}

// For 700 and 180: 700 / 188 = 3.72, so 4 columns, and (700 - 3 x 8) / 4 = 169. At 750 the
// quotient is 3.99, still 4 columns, and the tile comes out at 181.5, just over the size asked
// for.
INSTANTIATE_TEST_SUITE_P(
    Widths, GalleryGridGeometry,
    ::testing::Values(GridCase{"seven_hundred_wide_holds_four", 700, 180, 4, 169},
                      GridCase{"seven_hundred_fifty_wide_is_not_one_column", 750, 180, 4, 181.5},
                      GridCase{"narrower_than_a_tile_is_one_column", 90, 180, 1, 90},
                      GridCase{"largest_tiles", 1200, 360, 4, 294},
                      GridCase{"smallest_tiles", 1000, 96, 10, 92.8}),
    [](const auto& info) { return std::string(info.param.name); });

// The width is rounded up to a multiple of 128: 360 becomes 384 and 96 becomes 128, while 256 is
// already a step and stays. 1080 would round to 1152 and is held at 1024.
TEST(GalleryGrid, DecodesInStepsOf128WithinBounds) {
    EXPECT_EQ(GalleryView::decodeWidth(180 * 2), 384);
    EXPECT_EQ(GalleryView::decodeWidth(360 * 3), 1024);
    EXPECT_EQ(GalleryView::decodeWidth(96 * 1), 128);
    EXPECT_EQ(GalleryView::decodeWidth(256), 256);
    EXPECT_EQ(GalleryView::extensionLabel("/s/IMG_1.cr3"), "CR3");
    // The dot belongs to the folder, so the file has no extension to show.
    EXPECT_EQ(GalleryView::extensionLabel("/s.d/noext"), "");
}

// ---- the screen --------------------------------------------------------

class GalleryViewTest : public GalleryFixture {
public:
    // The window that show() makes becomes the parent and owner of the view. Calling this again
    // replaces that window and deletes the earlier view with it.
    GalleryView& showGallery(QSize size = {760, 600}) {
        view = show(new GalleryView(*controller, *gallery, *develop), size);
        return *view;
    }
    TileView* grid() const { return view->grid(); }
    // The row of a photo in the grid.
    int row(const QString& path) const { return int(view->visibleList().indexOf(path)); }

    // Not owned: it dangles as soon as the fixture's window is reset.
    GalleryView* view = nullptr;
};

// Checks the column rule on a real viewport, and that decoding is bounded by the rows in sight and
// not by the length of the list.
TEST_F(GalleryViewTest, FillsTheWidthAndDrawsOnlyWhatIsInSight) {
    QStringList names;
    for (int i = 0; i < 200; ++i) names.append(QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
    listPhotos(names);
    showGallery({760, 600});
    // Measured on the viewport, since the grid may have less room than the 760 pixels of the
    // window.
    const int width = grid()->viewport()->width();
    // 188 is the default tile of 180 plus the gap of 8.
    EXPECT_EQ(grid()->tileLayout().columns, int(std::ceil(width / 188.0)));
    EXPECT_GE(grid()->tileLayout().columns, 4);
    const auto [first, last] = grid()->shownRows();
    EXPECT_EQ(first, 0);
    EXPECT_LT(last, 40) << "a screenful, not two hundred tiles";
    ThumbnailCache::instance().waitForIdle();
    // Rows count from 0, so last + 1 is the number of tiles shown and the most thumbnails that may
    // have been decoded.
    EXPECT_LE(ThumbnailCache::instance().size(), last + 1);
    // The slider changes the columns at once.
    view->filterBar()->tileSlider()->setValue(96);
    EXPECT_EQ(gallery->tileSize(), 96);
    // 104 is the new tile size of 96 plus the same gap of 8.
    EXPECT_EQ(grid()->tileLayout().columns, int(std::ceil(width / 104.0)));
}

TEST_F(GalleryViewTest, ANewCaptureDecodesOnlyItself) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    showGallery();
    // The count is taken only after all three thumbnails are in and the cache is idle, otherwise a
    // late decode of an old photo would be blamed on the new one.
    ASSERT_TRUE(spinUntil([&] { return ThumbnailCache::instance().size() == 3; }));
    ThumbnailCache::instance().waitForIdle();
    const int decodes = ThumbnailCache::instance().decodesStarted();
    const QString d = writePhoto(shoot() + "/d.jpg");
    auto& connection = connectCamera();
    connection.send(savedEvent(d));
    drainEvents();
    ASSERT_EQ(view->visibleList().first(), d) << "newest first";
    // repaint() paints at once where update() would only schedule it, so a decode asked for during
    // painting has been requested before the wait below.
    grid()->viewport()->repaint();
    ThumbnailCache::instance().waitForIdle();
    EXPECT_EQ(ThumbnailCache::instance().decodesStarted(), decodes + 1);
}

TEST_F(GalleryViewTest, APlainClickOpensThePhotoInTheViewer) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    // The gallery starts closed, so it is opened here; open() being false at the end then shows
    // that the click closed it.
    gallery->toggleOpen();
    showGallery();
    clickTile(grid(), row(paths[0]));
    // The index is that of the controller's list. In the grid, newest first, the same photo is the
    // last of the three rows.
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_FALSE(gallery->open());
    EXPECT_FALSE(gallery->selecting());
}

TEST_F(GalleryViewTest, OpeningDuringLiveViewAsksToLeaveIt) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg"});
    auto& connection = connectCamera();
    auto on = event(wire::CameraEventKind::liveViewChanged);
    on.live_view = true;
    connection.send(on);
    ASSERT_TRUE(controller->liveView());
    gallery->toggleOpen();
    showGallery();
    clickTile(grid(), row(paths[0]));
    drainEvents();
    EXPECT_EQ(controller->selectedIndex(), 0);
    // Exactly one request went to the bridge, and it was to turn live view off.
    EXPECT_EQ(bridge.liveViewCalls, std::vector<bool>{false});
}

struct ClickCase {
    const char* name;
    // File names within the shoot folder. The one toggled last becomes the anchor for a shift
    // click.
    QStringList selectedBefore;  // toggled in this order
    Qt::KeyboardModifiers mods;
    QString clicked;
    // The whole selection after the click, not just what the click added.
    QStringList want;
    bool opens;
    // A negative x makes clickTile() use the middle of the tile.
    QPoint inTile = QPoint(-1, -1);  // where in the tile; the middle by default
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

// GalleryViewTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GalleryClicks : public GalleryViewTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(GalleryClicks, SelectOrOpenByKeysAndSelection) {
    const ClickCase& c = GetParam();
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    // Puts the grid in the order a to e, the order in which the cases name their ranges.
    gallery->setNewestFirst(false);
    gallery->toggleOpen();
    // Toggled by path straight on the controller, so a case can also select a photo that the grid
    // does not list.
    for (const QString& name : c.selectedBefore) gallery->toggle(shoot() + "/" + name);
    showGallery();
    clickTile(grid(), row(shoot() + "/" + c.clicked), c.mods, c.inTile);
    // Compared as sets, so the order of the names in a case does not matter.
    QSet<QString> want;
    for (const QString& name : c.want) want.insert(shoot() + "/" + name);
    EXPECT_EQ(gallery->selection(), want);
    // Opening a photo in the viewer closes the gallery, so a closed gallery stands for an opened
    // photo.
    EXPECT_EQ(!gallery->open(), c.opens);
}

// With b as anchor, a shift click on d selects b, c and d; with no anchor it selects d alone.
// zzz.jpg is not in the folder, yet being selected it keeps the gallery in selecting mode, so a
// plain click on a.jpg toggles instead of opening.
INSTANTIATE_TEST_SUITE_P(
    Clicks, GalleryClicks,
    ::testing::Values(
        ClickCase{"control_toggles_without_opening", {}, Qt::ControlModifier, "b.jpg", {"b.jpg"}, false},
        ClickCase{"meta_toggles_too", {"b.jpg"}, Qt::MetaModifier, "b.jpg", {}, false},
        ClickCase{"plain_click_toggles_while_selecting", {"a.jpg"}, Qt::NoModifier, "c.jpg", {"a.jpg", "c.jpg"},
                  false},
        ClickCase{"shift_selects_the_range_from_the_anchor", {"b.jpg"}, Qt::ShiftModifier, "d.jpg",
                  {"b.jpg", "c.jpg", "d.jpg"}, false},
        ClickCase{"shift_without_anchor_toggles_the_one", {}, Qt::ShiftModifier, "d.jpg", {"d.jpg"}, false},
        // While selecting, every tile shows its check mark where a click may land.
        ClickCase{"shift_on_the_check_mark_selects_the_range_too", {"b.jpg"}, Qt::ShiftModifier, "e.jpg",
                  {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}, false, QPoint(16, 16)},
        ClickCase{"plain_click_on_the_check_mark_toggles_the_one", {"b.jpg"}, Qt::NoModifier, "e.jpg",
                  {"b.jpg", "e.jpg"}, false, QPoint(16, 16)},
        ClickCase{"hidden_selection_still_makes_a_click_toggle", {"zzz.jpg"}, Qt::NoModifier, "a.jpg",
                  {"zzz.jpg", "a.jpg"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GalleryViewTest, TheCheckMarkAndALongPressToggle) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg"});
    gallery->toggleOpen();
    showGallery();
    // Under the pointer the check mark shows; pressing it selects.
    const QRect tile = grid()->visualRect(grid()->model()->index(0, 0));
    // A move without buttons is sent straight to the viewport, so the hover does not depend on
    // where the real pointer is. With nothing selected yet, the check mark needs the pointer over
    // the tile.
    QMouseEvent hover(QEvent::MouseMove, QPointF(tile.center()), grid()->viewport()->mapToGlobal(QPointF(tile.center())),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid()->viewport(), &hover);
    ASSERT_EQ(grid()->hoveredPath(), paths.last()) << "newest first";
    // 16, 16 from the tile's corner is on the check mark; a plain click in the middle would open
    // the photo, as nothing is selected yet.
    clickTile(grid(), 0, Qt::NoModifier, QPoint(16, 16));
    EXPECT_EQ(gallery->selection().size(), 1);
    EXPECT_TRUE(gallery->open());
    // The spy must exist before the press, or it could miss the signal.
    QSignalSpy long_(grid(), &TileView::longPressed);
    QTest::mousePress(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(grid()->model()->index(1, 0)).center());
    // Runs the event loop with the button still down, so the long press timer can fire; the five
    // seconds are only an upper limit.
    ASSERT_TRUE(long_.wait(5000));
    // The gallery is selecting by now, so if this release counted as a click it would toggle the
    // second tile off again and leave one selected.
    QTest::mouseRelease(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(grid()->model()->index(1, 0)).center());
    EXPECT_EQ(gallery->selection().size(), 2) << "the long press toggled, the release did nothing more";
}

// The view shows one bar or the other depending on whether a selected photo is visible. Each bar
// is therefore fetched from the view again after a change, and checked for null before use.
TEST_F(GalleryViewTest, TheBarFollowsTheVisibleSelection) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.nef"});
    showGallery();
    ASSERT_NE(view->filterBar(), nullptr);
    EXPECT_TRUE(view->filterBar()->selectAll()->isEnabled());
    view->filterBar()->selectAll()->click();
    ASSERT_NE(view->selectionBar(), nullptr);
    EXPECT_EQ(view->selectionBar()->count()->text(), "3 selected");
    EXPECT_FALSE(view->selectionBar()->selectAll()->isEnabled()) << "everything shown is selected";
    // Hidden by the filter: the filter bar is back, the selection stays.
    gallery->setFormat(PhotoFormat::raw);
    // Only c.nef passes the filter, and this deselects it. The two JPEGs stay selected but out of
    // sight, so the selection has 2 photos while none of them is visible.
    gallery->toggle(paths[2]);
    ASSERT_NE(view->filterBar(), nullptr);
    EXPECT_EQ(gallery->selection().size(), 2);
    gallery->setFormat(PhotoFormat::both);
    ASSERT_NE(view->selectionBar(), nullptr);
    EXPECT_EQ(view->selectionBar()->count()->text(), "2 selected");
    // Two of the three visible photos are selected, so there is something left to select.
    EXPECT_TRUE(view->selectionBar()->selectAll()->isEnabled());
    view->selectionBar()->clear()->click();
    EXPECT_FALSE(gallery->selecting());
    ASSERT_NE(view->filterBar(), nullptr);
}

// Both names are the same up to the last digit of the number, so cutting off the end would make
// their tiles look alike. The name must be shortened in the middle, keeping its start and its last
// eight characters.
TEST_F(GalleryViewTest, ALongNameKeepsTheSequenceNumberThatTellsPhotosApart) {
    const QStringList paths = listPhotos({"20261216-Smith Wedding-0041.jpg", "20261216-Smith Wedding-0042.jpg"});
    showGallery();  // the default tile size
    // The name is shortened to fit the tile, so the checks below hold for this size only.
    ASSERT_EQ(gallery->tileSize(), GalleryController::kDefaultTile);
    for (const QString& path : paths) {
        const QString name = view->shownName(path);
        const QString end = path.right(8);  // "0041.jpg"
        // 0x2026 is the ellipsis character that stands for the part left out.
        EXPECT_TRUE(name.contains(QChar(0x2026))) << "the tile is too narrow for the whole name: " << name.toStdString();
        EXPECT_TRUE(name.endsWith(end)) << name.toStdString();
        EXPECT_TRUE(name.startsWith("2026")) << name.toStdString();
    }
}

TEST_F(GalleryViewTest, TheFilterBarDrivesTheController) {
    listPhotos({"IMG_1.jpg", "IMG_2.cr3", "DSC_3.jpg"});
    showGallery();
    GalleryFilterBar* bar = view->filterBar();
    bar->search()->setFocus();
    // The leading space and the small letters are deliberate: the query keeps them, but the match
    // ignores both, so IMG_1 and IMG_2 are found and DSC_3 is not.
    QTest::keyClicks(bar->search(), " img");
    EXPECT_EQ(gallery->query(), " img") << "as typed";
    EXPECT_EQ(view->visibleList().size(), 2);
    EXPECT_TRUE(bar->clearSearch()->isVisible());
    EXPECT_TRUE(qobject_cast<TypingShortcuts*>(bar->search()->parentWidget())) << "single keys type in the field";
    bar->clearSearch()->trigger();
    EXPECT_EQ(gallery->query(), "");
    EXPECT_FALSE(bar->clearSearch()->isVisible());
    // Segment 1 is raw, between JPEG at 0 and Both at 2. The cr3 file is the only one of the three
    // that counts as raw.
    bar->formats()->segment(1)->click();
    EXPECT_EQ(gallery->format(), PhotoFormat::raw);
    EXPECT_EQ(view->visibleList(), QStringList{shoot() + "/IMG_2.cr3"});
    EXPECT_EQ(bar->formats()->segment(0)->text(), "JPEG");
    EXPECT_EQ(bar->formats()->segment(2)->text(), "Both");
    // The second entry of the menu is oldest first, and it must also carry the mark once chosen.
    bar->orderMenu()->actions().at(1)->trigger();
    EXPECT_FALSE(gallery->newestFirst());
    EXPECT_TRUE(bar->orderMenu()->actions().at(1)->isChecked());
    // The folder still has photos, so the text has to blame the filter and not say that the folder
    // is empty.
    gallery->setQuery("nothing like it");
    EXPECT_FALSE(view->filterBar()->selectAll()->isEnabled());
    EXPECT_EQ(view->emptyText()->text(), "No photos match the filter");
}

// No photos are listed before the view is shown, so this covers the state the view is built in,
// not a list that became empty.
TEST_F(GalleryViewTest, AnEmptyFolderSaysSo) {
    showGallery();
    EXPECT_EQ(view->emptyText()->text(), "No photos in this folder yet");
    EXPECT_TRUE(view->emptyText()->isVisible());
    EXPECT_FALSE(view->filterBar()->selectAll()->isEnabled());
}

struct WidthCase {
    const char* name;
    int width;
    bool wide;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class GalleryBarWidths : public GalleryViewTest, public ::testing::WithParamInterface<WidthCase> {};

// Each bar has its own limit: the filter bar fits on one row from 720 pixels, the selection bar is
// compact below 480. The bars are resized directly, so the result depends on their own width and
// not on the window's.
TEST_P(GalleryBarWidths, ArrangeByTheWidthTheyHave) {
    const WidthCase& c = GetParam();
    listPhotos({"a.jpg"});
    showGallery({c.width + 200, 500});
    view->filterBar()->resize(c.width, 48);
    EXPECT_EQ(view->filterBar()->oneRow(), c.width >= 720);
    gallery->toggle(shoot() + "/a.jpg");
    // Lets events left over from the change of bars run first, so that a late layout does not undo
    // the resize below.
    drainEvents();
    GallerySelectionBar* bar = view->selectionBar();
    ASSERT_NE(bar, nullptr);
    bar->resize(c.width, 48);
    EXPECT_EQ(bar->compact(), c.width < 480);
    EXPECT_EQ(bar->move()->text().isEmpty(), c.width < 480);
    // In compact form the move button loses its text, and the delete button gets a tooltip to say
    // what it does; with room for texts the tooltip is empty.
    EXPECT_EQ(bar->remove()->toolTip().isEmpty(), c.width >= 480);
}

// The widths lie on both sides of each limit, so a comparison that is off by one fails.
INSTANTIATE_TEST_SUITE_P(Widths, GalleryBarWidths,
                         ::testing::Values(WidthCase{"w479", 479, false}, WidthCase{"w480", 480, false},
                                           WidthCase{"w719", 719, false}, WidthCase{"w720", 720, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- deleting and moving -----------------------------------------------

// How a test answers the dialog.
enum class Answer { cancelButton, escape, closeWindow, enterKey, confirm };

struct DeleteCase {
    const char* name;
    Answer answer;
    // Whether the two selected files are gone afterwards; the third must stay in every case.
    bool deletes;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class GalleryDelete : public GalleryViewTest, public ::testing::WithParamInterface<DeleteCase> {};

// Two of three photos are selected and the dialog is answered in each of the possible ways. Both
// the disk and the controller's list are checked, as they could disagree.
TEST_P(GalleryDelete, DeletesOnlyWhenConfirmed) {
    const DeleteCase& c = GetParam();
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    gallery->toggleOpen();
    showGallery();
    gallery->toggle(paths[0]);
    gallery->toggle(paths[1]);
    view->selectionBar()->remove()->click();
    // The click returns with the dialog still open, so the test can find it as the active modal
    // widget and answer it.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Delete 2 photos?");
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmText")->text(),
              "They are deleted from " + displayPath(shoot()) + " for good. This can't be undone.");
    auto* cancel = dialog->findChild<QPushButton*>("confirmCancel");
    // The default button is the one that Enter presses, so a hasty Enter must land on cancel.
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("confirmAccept")->isDefault());
    // Nothing happens while the question is open, whatever the selection does.
    gallery->clearSelection();
    EXPECT_TRUE(QFile::exists(paths[0]));
    switch (c.answer) {
    case Answer::cancelButton: cancel->click(); break;
    case Answer::escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
    case Answer::closeWindow: dialog->close(); break;
    // Sent to the dialog and not to a button, so the default button decides what happens.
    case Answer::enterKey: QTest::keyClick(dialog, Qt::Key_Return); break;
    case Answer::confirm: dialog->findChild<QPushButton*>("confirmAccept")->click(); break;
    }
    // Waits until the dialog is no longer the active modal; the drain after it lets the deletion
    // and the new list come through.
    ASSERT_TRUE(spinUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    drainEvents();
    EXPECT_EQ(!QFile::exists(paths[0]), c.deletes);
    EXPECT_EQ(!QFile::exists(paths[1]), c.deletes);
    EXPECT_TRUE(QFile::exists(paths[2]));
    EXPECT_EQ(controller->photos().size(), c.deletes ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Answers, GalleryDelete,
                         ::testing::Values(DeleteCase{"cancel_keeps_the_files", Answer::cancelButton, false},
                                           DeleteCase{"escape_keeps_the_files", Answer::escape, false},
                                           DeleteCase{"closing_the_dialog_keeps_the_files", Answer::closeWindow, false},
                                           DeleteCase{"enter_means_cancel", Answer::enterKey, false},
                                           DeleteCase{"confirm_deletes_the_two", Answer::confirm, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GalleryViewTest, DeletingDropsTheGoneFromTheSelection) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg"});
    gallery->toggleOpen();
    showGallery();
    gallery->toggle(paths[0]);
    view->selectionBar()->remove()->click();
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Delete 1 photo?");
    // Selected meanwhile: not deleted, still selected afterwards.
    gallery->toggle(paths[1]);
    // The dialog was opened for the first photo alone. If it read the selection only now, it would
    // delete both.
    dialog->findChild<QPushButton*>("confirmAccept")->click();
    // The file goes first; the events drained next bring the selection up to date.
    ASSERT_TRUE(spinUntil([&] { return !QFile::exists(paths[0]); }));
    drainEvents();
    EXPECT_TRUE(QFile::exists(paths[1]));
    EXPECT_EQ(gallery->selection(), QSet<QString>{paths[1]});
    EXPECT_TRUE(logTexts().contains("Deleted 1 photo"));
}

TEST_F(GalleryViewTest, ADialogAboutAFolderShowsItsNameAsItIs) {
    // The name looks like markup. A label left to detect the format itself could take it for rich
    // text and show it in bold without the tags.
    prefs.setValue("shootName", "<b>Shoot</b>");
    // Makes the controller anew, so that it takes up the name just stored.
    make();
    // Uses the controller's own folder, since the changed name can lead to another one than
    // shoot().
    const QString photo = writePhoto(controller->shootDir() + "/a.jpg");
    bridge.folders[controller->shootDir()] = {photo};
    async::waitFor(controller->reloadPhotos());
    ASSERT_EQ(controller->photos().size(), 1);
    showGallery();
    gallery->toggle(photo);
    view->selectionBar()->remove()->click();
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* text = dialog->findChild<QLabel*>("confirmText");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // Compares with the last part of the real path, so the test holds even if some characters of
    // the name were replaced for the folder.
    EXPECT_TRUE(text->text().contains(QFileInfo(photo).absolutePath().section('/', -1)));
    // Closes the dialog without deleting, before the view is taken down.
    dialog->reject();
}

TEST_F(GalleryViewTest, DutchTexts) {
    // The language is set before the view is made, so its first texts are already Dutch.
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    showGallery();
    EXPECT_EQ(view->emptyText()->text(), "Nog geen foto's in deze map");
    EXPECT_EQ(view->filterBar()->search()->placeholderText(), "Zoeken op bestandsnaam");
    const QStringList paths = listPhotos({"a.jpg", "b.jpg"});
    gallery->selectAll(paths);
    EXPECT_EQ(view->selectionBar()->count()->text(), "2 geselecteerd");
    view->selectionBar()->remove()->click();
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Two photos are used so that the plural form is the one tested.
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "2 foto's verwijderen?");
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmText")->text(),
              "Ze worden definitief verwijderd uit " + displayPath(shoot()) +
                  ". Dit kan niet ongedaan worden gemaakt.");
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirmCancel")->text(), "Annuleren");
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirmAccept")->text(), "Verwijderen");
    dialog->reject();
    gallery->clearSelection();
    // Matches neither file, which gives the text for a filter without results instead of the one
    // for an empty folder.
    gallery->setQuery("zzz");
    EXPECT_EQ(view->emptyText()->text(), "Geen foto's die aan het filter voldoen");
}

class GalleryMove : public GalleryViewTest {
public:
    // The chooser set by a test outlives it and may hold references to that test's local
    // variables, so it is cleared before the next test can call it.
    void TearDown() override {
        setFolderChooser({});
        GalleryViewTest::TearDown();
    }
};

TEST_F(GalleryMove, MovesTheSelectionIntoTheChosenFolder) {
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    const QString target = root.filePath("elsewhere");
    QDir().mkpath(target);
    QString askedStart, askedLabel;
    // Stands in for the folder dialog: it records what it was asked and answers at once, within
    // the click on the move button.
    setFolderChooser([&](QWidget*, const QString& start, const QString& label,
                         std::function<void(std::optional<QString>)> done) {
        askedStart = start;
        askedLabel = label;
        done(target);
    });
    gallery->toggleOpen();
    showGallery();
    // The first and the last photo are selected, so the one left in the folder lies between them.
    gallery->toggle(paths[0]);
    gallery->toggle(paths[2]);
    view->selectionBar()->move()->click();
    // The files move off the UI thread; the list follows once they are there.
    ASSERT_TRUE(spinUntil([&] { return controller->photos().size() == 1; }));
    drainEvents();
    // The chooser has to start in the folder the photos are in now.
    EXPECT_EQ(askedStart, shoot());
    EXPECT_EQ(askedLabel, "Move here");
    EXPECT_TRUE(QFile::exists(target + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(paths[0]));
    EXPECT_TRUE(QFile::exists(paths[1]));
    EXPECT_EQ(controller->photos(), QStringList{paths[1]});
    EXPECT_FALSE(gallery->selecting()) << "the moved photos left the selection";
}

TEST_F(GalleryMove, ACancelledChooserMovesNothing) {
    const QStringList paths = listPhotos({"a.jpg"});
    setFolderChooser([](QWidget*, const QString&, const QString&, std::function<void(std::optional<QString>)> done) {
        // An empty optional is how the chooser reports that the user cancelled.
        done(std::nullopt);
    });
    showGallery();
    gallery->toggle(paths[0]);
    view->selectionBar()->move()->click();
    // Gives a move that was started by mistake the chance to happen before the file is checked.
    drainEvents();
    EXPECT_TRUE(QFile::exists(paths[0]));
    EXPECT_EQ(controller->photos().size(), 1);
    // The selection survives the cancel, so the user can try again without picking the photos
    // anew.
    EXPECT_TRUE(gallery->selecting());
}

TEST_F(GalleryViewTest, ThumbnailsPendingWhenTheViewGoesReachNobody) {
    QStringList names;
    // Forty photos make it likely that some decodes are still under way when the window goes.
    for (int i = 0; i < 40; ++i) names.append(QString("p%1.jpg").arg(i));
    listPhotos(names);
    showGallery();
    // This deletes the view along with the window, so view and grid() must not be used from here
    // on.
    window.reset();  // the grid goes while its thumbnails are being decoded
    ThumbnailCache::instance().waitForIdle();
    // Delivers any results still queued; one that reached the deleted grid would crash here.
    drainEvents();
    // There is no value to check: getting this far without a crash is the result.
    SUCCEED();
}

}  // namespace
}  // namespace kiravo::testing
