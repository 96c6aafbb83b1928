// The shoot-name field, the local saving options and displayPath.
#include "../../support/camera_screen_fixture.h"

#include "kit/buttons.h"
#include "base/display_path.h"
#include "kit/file_dialogs.h"
#include "kit/labels.h"
#include "kit/option_row.h"
#include "ui/tether/save_options.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kiravo::testing {
namespace {

// Changes HOME for as long as the object lives and then restores it, so one case cannot affect the
// next, or tests that run later.
class HomeVariable {
public:
    // The old value is read in the initialisers, before the body changes it. No value removes the
    // variable, while an empty one leaves it set but empty, and the two are separate cases in the
    // test below.
    explicit HomeVariable(const std::optional<QByteArray>& value) : saved_(qgetenv("HOME")), had_(qEnvironmentVariableIsSet("HOME")) {
        if (value) qputenv("HOME", *value);
        else qunsetenv("HOME");
    }
    ~HomeVariable() {
        if (had_) qputenv("HOME", saved_);
        else qunsetenv("HOME");
    }

private:
    QByteArray saved_;
    // Needed beside saved_, because qgetenv() returns an empty array both for a variable that is
    // not set and for one that is empty. Without it a missing HOME would come back as an empty
    // one.
    bool had_;
};

TEST(DisplayPath, AbbreviatesOnlyAWholeHomeFolder) {
    struct Case {
        const char* name;
        std::optional<QByteArray> home;
        QString path, shown;
    };
    // The home folder counts only if it ends at a path separator or is the whole path: /home/ann
    // must not match the start of /home/anna/x. An unset or empty HOME leaves every path as it is.
    const Case cases[] = {
        {"inside home", "/home/ann", "/home/ann/Pictures/Kiravo", "~/Pictures/Kiravo"},
        {"home itself", "/home/ann", "/home/ann", "~"},
        {"home with a trailing slash", "/home/ann/", "/home/ann/x", "~/x"},
        {"HOME unset", std::nullopt, "/home/ann/Pictures", "/home/ann/Pictures"},
        {"HOME empty", QByteArray(""), "/home/ann/Pictures", "/home/ann/Pictures"},
        {"another user whose name begins alike", "/home/ann", "/home/anna/x", "/home/anna/x"},
        {"elsewhere", "/home/ann", "/mnt/card/DCIM", "/mnt/card/DCIM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HomeVariable home(k.home);
        EXPECT_EQ(displayPath(k.path), k.shown);
    }
}

// Adds a field and a second line edit that can take the focus away from it, since leaving the
// field is one of the ways to commit the name.
class ShootName : public CameraScreenFixture {
public:
    // Call make() first, as the field takes *controller. The window owns both widgets.
    ShootNameField* field() {
        auto* f = new ShootNameField(*controller, window.get());
        other = new QLineEdit(window.get());
        other->move(0, 200);
        f->resize(360, f->sizeHint().height());
        f->show();
        other->show();
        window->activateWindow();
        // Focus changes reach the widgets only in an active window, so the helper waits up to two
        // seconds for it. Without that the tests that commit by leaving the field would fail.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 2000));
        return f;
    }
    QLineEdit* other = nullptr;
};

TEST_F(ShootName, TheMessageFollowsTheTypedTextBeforeAnyCommit) {
    prefs.setValue("shootName", "");
    make();
    // The output folder lies under root, so with HOME set to root the message can be compared with
    // a fixed ~/out instead of a temporary path.
    HomeVariable home(root.path().toUtf8());
    auto* f = field();
    EXPECT_EQ(f->lineEdit()->placeholderText(), "e.g. Wedding Morvel");
    EXPECT_TRUE(f->messageIsError());
    EXPECT_EQ(f->message(), "Name the shoot to connect a camera");
    f->lineEdit()->setFocus();
    QTest::keyClicks(f->lineEdit(), "..");
    EXPECT_TRUE(f->messageIsError());  // dots alone make no folder
    // The text is now ..W, which is a valid folder name: the dots are refused only when nothing
    // else is there.
    QTest::keyClicks(f->lineEdit(), "W");
    EXPECT_FALSE(f->messageIsError());
    EXPECT_EQ(f->message(), "Saved in ~/out/..W");
    EXPECT_EQ(controller->shootName(), "");  // typing commits nothing

    async::waitFor(controller->setSaveLocally(false));
    // With saving off there is no folder to announce, so the message is empty, but a name is still
    // required, as the cleared field shows.
    EXPECT_EQ(f->message(), "");
    f->lineEdit()->clear();
    EXPECT_TRUE(f->messageIsError());
}

TEST_F(ShootName, ANameTooLongForAFolderIsToldWhileTyping) {
    prefs.setValue("shootName", "");
    make();
    auto* f = field();
    f->lineEdit()->setFocus();
    // The limit is 255 bytes, so this is the longest name accepted and the next letter is the
    // first one refused.
    QTest::keyClicks(f->lineEdit(), QString(255, 'a'));
    EXPECT_FALSE(f->messageIsError());
    QTest::keyClicks(f->lineEdit(), "b");
    EXPECT_TRUE(f->messageIsError()) << "at the 256th byte, before any commit";
    EXPECT_EQ(f->message(), "The shoot name is too long for a folder name: shorten it by 1 character");
    // Letters of two bytes count twice.
    f->lineEdit()->setText(QString::fromUtf8("\u00e9").repeated(200));
    // 200 letters of two bytes make 400 bytes, 145 over the limit. Removing 72 letters frees only
    // 144, so the number is rounded up to 73.
    EXPECT_EQ(f->message(), "The shoot name is too long for a folder name: shorten it by 73 characters");
    async::waitFor(controller->setSaveLocally(false));
    EXPECT_TRUE(f->messageIsError()) << "the name still names the shoot's folder";
    dutch();
    f->lineEdit()->setText(QString(257, 'a'));
    EXPECT_EQ(f->message(), "De naam van de shoot is te lang voor een mapnaam: maak hem 2 tekens korter");
}

// Enter and the loss of focus both commit. Until one of them happens the controller keeps the old
// name, here Shoot.
TEST_F(ShootName, EnterAndLeavingTheFieldCommitTrimmed) {
    dutch();
    make();
    auto* f = field();
    f->lineEdit()->setFocus();
    f->lineEdit()->selectAll();
    QTest::keyClicks(f->lineEdit(), "Bruiloft");
    EXPECT_EQ(controller->shootName(), "Shoot");
    QTest::keyClick(f->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(controller->shootName(), "Bruiloft");
    EXPECT_EQ(prefs.string("shootName"), "Bruiloft");

    f->lineEdit()->setText("  Studio Morvel  ");
    // Leaving the field trims the name for the controller and also writes the trimmed text back
    // into the field, so both show the same.
    other->setFocus();  // clicking elsewhere
    EXPECT_EQ(controller->shootName(), "Studio Morvel");
    EXPECT_EQ(f->lineEdit()->text(), "Studio Morvel");
    EXPECT_EQ(f->message(), "Opgeslagen in " + displayPath(out() + "/Studio Morvel"));
}

TEST_F(ShootName, AChangeElsewhereNeverOverwritesTheTextBeingTyped) {
    make();
    auto* f = field();
    f->lineEdit()->setFocus();
    f->lineEdit()->selectAll();
    QTest::keyClicks(f->lineEdit(), "Typed");
    // The controller takes this name, but the field has the focus and keeps what was typed.
    async::waitFor(controller->setShootName("Elsewhere"));
    EXPECT_EQ(f->lineEdit()->text(), "Typed");
    // Once the field is left it commits its own text, which the controller takes.
    other->setFocus();
    EXPECT_EQ(controller->shootName(), "Typed");
    // The field no longer has the focus, so now it does follow a change made elsewhere.
    async::waitFor(controller->setShootName("Later"));
    EXPECT_EQ(f->lineEdit()->text(), "Later");
}

class SaveOptions : public CameraScreenFixture {};

// Each click is checked in the controller, in the stored preference and in the widget, since the
// three could drift apart. The format choice starts at segment 2, both formats, and segment 1 is
// raw.
TEST_F(SaveOptions, TheSwitchAndTheFormatChoiceWriteTheirPreferences) {
    make();
    LocalSaveOptions options(*controller, /*showFolder=*/false, window.get());
    options.show();
    EXPECT_EQ(options.folderRow(), nullptr);  // never in the control panel
    EXPECT_TRUE(options.saveSwitch()->isChecked());
    EXPECT_TRUE(options.formatChoice()->isVisible());
    EXPECT_EQ(options.formatChoice()->selected(), 2);
    EXPECT_EQ(options.formatChoice()->segment(2)->text(), "Both");
    EXPECT_FALSE(options.offNote()->isVisible());

    options.formatChoice()->segment(1)->click();
    EXPECT_EQ(controller->localFormat(), PhotoFormat::raw);
    EXPECT_EQ(prefs.string("localFormat"), "raw");
    EXPECT_EQ(options.formatChoice()->selected(), 1);

    options.saveSwitch()->click();
    EXPECT_FALSE(controller->saveLocally());
    EXPECT_EQ(prefs.boolean("saveLocally"), false);
    // Turning saving off swaps the format choice for the note, so just one of the two is visible,
    // and turning it on again brings the choice back.
    EXPECT_FALSE(options.saveSwitch()->isChecked());
    EXPECT_FALSE(options.formatChoice()->isVisible());
    EXPECT_TRUE(options.offNote()->isVisible());
    EXPECT_EQ(options.offNote()->text(), "Captures are only kept for viewing until Kiravo closes.");

    options.saveSwitch()->click();
    EXPECT_TRUE(controller->saveLocally());
    EXPECT_TRUE(options.formatChoice()->isVisible());
}

TEST_F(SaveOptions, TheFolderRowShowsTheFolderAndChangesItThroughTheChooser) {
    dutch();
    make();
    HomeVariable home(root.path().toUtf8());
    struct Asked {
        QString start, accept;
    };
    std::vector<Asked> asked;
    // Stands for what the user does in the chooser: no value means cancelled, a path means chosen.
    std::optional<QString> answer;
    // Replaces the real dialog and answers at once, so the result can be checked right after the
    // click. The function refers to asked and answer, which are locals, so it must not stay
    // installed after the test; the last line removes it.
    setFolderChooser([&](QWidget*, const QString& start, const QString& accept, auto done) {
        asked.push_back({start, accept});
        done(answer);
    });
    LocalSaveOptions options(*controller, /*showFolder=*/true, window.get());
    options.show();
    ASSERT_NE(options.folderRow(), nullptr);
    EXPECT_EQ(options.folderRow()->title()->text(), "~/out");
    // The title is shortened for display, while the tooltip keeps the full path.
    EXPECT_EQ(options.folderRow()->title()->toolTip(), out());
    EXPECT_EQ(options.folderRow()->action()->text(), "Wijzigen");
    EXPECT_TRUE(options.folderNote()->isVisible());

    // answer is still empty here, so the chooser is asked, starting from the current folder, and
    // the output folder does not change.
    options.folderRow()->action()->click();  // cancelled
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].start, out());
    EXPECT_EQ(asked[0].accept, "Hier opslaan");
    EXPECT_EQ(controller->outputDir(), out());

    answer = root.filePath("elsewhere");
    options.folderRow()->action()->click();
    EXPECT_EQ(controller->outputDir(), root.filePath("elsewhere"));
    EXPECT_EQ(prefs.string("outputDir"), root.filePath("elsewhere"));
    EXPECT_EQ(options.folderRow()->title()->text(), "~/elsewhere");

    async::waitFor(controller->setSaveLocally(false));
    EXPECT_FALSE(options.folderRow()->isVisible());
    EXPECT_FALSE(options.folderNote()->isVisible());
    setFolderChooser({});
}

}  // namespace
}  // namespace kiravo::testing
