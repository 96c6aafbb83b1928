// Renders the camera controls with a connected Canon body into PNG files, in
// light and dark, English and Dutch, when KIRAVO_SCREENSHOT_DIR names a folder.
// Without it the test only checks that everything renders.
#include "../../support/camera_screen_fixture.h"

#include "ui/tether/camera_widgets.h"
#include "ui/tether/save_options.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kiravo::testing {
namespace {

// Builds a panel from the real widgets on the fixture's controller. The controller, the strings
// and the theme must be in place before panel() is called, since the titles are picked while it
// builds.
class CameraScreenshots : public CameraScreenFixture {
public:
    // A side panel as the control panel lays it out: sections in cards.
    QWidget* panel() {
        auto* page = new QWidget;
        page->setObjectName("page");
        // A plain QWidget needs this attribute to paint a background that comes from a style
        // sheet.
        page->setAttribute(Qt::WA_StyledBackground);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        auto* chip = new ConnectionChip(*controller, [] {});
        column->addWidget(chip, 0, Qt::AlignLeft);
        column->addWidget(section("Camera", new CameraConnectionCard(*controller, {})));
        // pick() returns the text for the language set at this moment, so a later change of
        // language would not reach these titles. The test therefore builds a new panel for each
        // language.
        column->addWidget(section(currentStrings().pick("Exposure", "Belichting"), new PropertyGrid(*controller)));
        auto* save = new QWidget;
        auto* saveColumn = new QVBoxLayout(save);
        saveColumn->setContentsMargins(0, 0, 0, 0);
        saveColumn->setSpacing(12);
        saveColumn->addWidget(new ShootNameField(*controller));
        saveColumn->addWidget(new LocalSaveOptions(*controller, true));
        column->addWidget(section(currentStrings().pick("Save", "Opslaan"), save));
        auto* bar = new QWidget;
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new BarButton("grid_view", currentStrings().pick("Gallery", "Galerij"), [] {}));
        row->addWidget(new LiveViewBarButton(*controller));
        row->addWidget(new ShutterButton(*controller, 76));
        row->addWidget(new BarButton("settings", currentStrings().pick("Settings", "Instellingen"), [] {}));
        column->addWidget(bar);
        column->addWidget(new PropertyStrip(*controller));
        // The stretch takes the height that is left over, so the sections stay together at the top
        // instead of spreading over the 1080 pixels.
        column->addStretch();
        // Setting a parent hides a widget in Qt, so show() has to come after it. The layouts have
        // made everything inside a child of the page, and deleting the page removes it all.
        page->setParent(window.get());
        page->resize(380, 1080);
        page->show();
        return page;
    }
    // The returned card has no parent yet, but it already owns the title and the content through
    // its layout. The caller adds it to a layout, which takes it over.
    static QWidget* section(const QString& title, QWidget* content) {
        auto* card = new QFrame;
        card->setObjectName("card");
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 12, 14, 14);
        column->setSpacing(10);
        auto* label = new QLabel(title);
        label->setObjectName("sectionTitle");
        column->addWidget(label);
        column->addWidget(content);
        return card;
    }
};

TEST_F(CameraScreenshots, RenderInBothThemesAndLanguages) {
    const QString dir = qEnvironmentVariable("KIRAVO_SCREENSHOT_DIR");
    // Set before the first make(), so every controller in the loop starts with the same shoot name
    // and the pictures differ only in theme and language.
    prefs.setValue("shootName", "Wedding Morvel");
    for (bool dark : {false, true}) {
        for (bool nl : {false, true}) {
            SCOPED_TRACE(QString("%1 %2").arg(dark ? "dark" : "light", nl ? "nl" : "en").toStdString());
            // Language and theme are set before the controller and the widgets are made, so
            // nothing in a picture is left over from the round before.
            setCurrentStrings(lookupAppLocalizations(QLocale(nl ? "nl" : "en")));
            applyTheme(buildTheme(dark ? Brightness::dark : Brightness::light));
            make();
            connectCanon();
            QWidget* page = panel();
            window->resize(900, 1080);
            QApplication::processEvents();
            const QImage shot = page->grab().toImage();
            EXPECT_FALSE(shot.isNull());
            const QString name = QString("camera-%1-%2").arg(dark ? "dark" : "light", nl ? "nl" : "en");
            // With a folder given, each of the four rounds writes three files, for example
            // camera-dark-nl.png, camera-dark-nl-picker.png and camera-dark-nl-sheet.png. With the
            // connecting state at the end that makes 13. Without a folder the sheets are not
            // opened at all.
            if (!dir.isEmpty()) {
                QDir().mkpath(dir);
                EXPECT_TRUE(shot.save(QDir(dir).filePath(name + ".png")));
                BottomSheet* picker =
                    showPropertyPicker(window.get(), *controller, controller->properties()[4]);
                QApplication::processEvents();
                EXPECT_TRUE(window->grab().save(QDir(dir).filePath(name + "-picker.png")));
                // The picker is closed and the events are processed before the next sheet opens,
                // so that the two do not end up in one picture.
                picker->dismiss();
                QApplication::processEvents();
                showCameraSheet(window.get(), *controller);
                QApplication::processEvents();
                EXPECT_TRUE(window->grab().save(QDir(dir).filePath(name + "-sheet.png")));
                sheet()->dismiss();
            }
            // The page goes before the controller, because its widgets were built on that
            // controller. The next round makes a new one.
            delete page;
            controller.reset();
            QApplication::processEvents();
        }
    }
    // The connecting state: the pulsing dot, the ring in the button, disabled tiles.
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    // The loop ends in Dutch and dark, so both settings are put back for this last picture.
    applyTheme(buildTheme(Brightness::light));
    make();
    bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R6", "Canon", false}};
    async::waitFor(controller->refreshDevices());
    // No connected event is sent after this, so the controller stays in the connecting state. The
    // assertion on the status guards against a picture of some other state.
    async::waitFor(controller->connect());
    ASSERT_EQ(controller->status(), ConnectionStatus::connecting);
    QWidget* page = panel();
    QApplication::processEvents();
    const QImage shot = page->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(dir).filePath("camera-light-en-connecting.png")));
    }
    delete page;
}

}  // namespace
}  // namespace kiravo::testing
