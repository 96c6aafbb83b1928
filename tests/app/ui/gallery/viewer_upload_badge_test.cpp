// The viewer's upload badge: what it says for each state of the queue, and
// the real queue taken through uploading, done, failure and retry.
#include "../../support/shown_tooltip.h"
#include "../../support/vindora_fixture.h"

#include "kit/labels.h"
#include "ui/gallery/upload_badge.h"
#include "ui/gallery/viewer_overlays.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using Kind = UploadPill::Kind;

// The id is the same for every gallery made here; the cases tell galleries apart by name alone.
VindoraGallery named(const QString& name) {
    VindoraGallery g;
    g.id = "g";
    g.name = name;
    return g;
}

// The item carries its own gallery, apart from the one chosen at the moment, so a case can let the
// two differ.
UploadItem uploading(const QString& path, double progress, const QString& gallery = "Wedding") {
    UploadItem item;
    item.path = path;
    item.progress = progress;
    item.state = UploadState::uploading;
    item.gallery = named(gallery);
    return item;
}

// `signedIn` comes last and has a default, so only the cases about being signed out need to spell
// it out after the wanted pill.
struct PillCase {
    const char* name;
    bool dutch;
    qsizetype pending, failed;
    std::optional<UploadItem> current;
    std::optional<VindoraGallery> gallery;
    bool showDone;
    UploadPill want;
    bool signedIn = true;
};
void PrintTo(const PillCase& c, std::ostream* os) { *os << c.name; }

class UploadPills : public ::testing::TestWithParam<PillCase> {};

TEST_P(UploadPills, SayWhatTheQueueIsDoing) {
    const PillCase& c = GetParam();
    const AppLocalizationsEn en;
    const AppLocalizationsNl nl;
    // The cast gives both branches of the conditional a common type; the English and Dutch classes
    // are different types and would not convert to each other.
    const UploadPill pill = uploadPill(c.dutch ? static_cast<const AppLocalizations&>(nl) : en, c.pending, c.failed,
                                       c.current ? &*c.current : nullptr, c.gallery, c.showDone, c.signedIn);
    EXPECT_EQ(pill.kind, c.want.kind);
    EXPECT_EQ(pill.text.toStdString(), c.want.text.toStdString());
    EXPECT_EQ(pill.tooltip.toStdString(), c.want.tooltip.toStdString());
    EXPECT_EQ(pill.progress, c.want.progress);
}

// The pending count includes the item being sent, so 3 reads as 2 more, and 0.426 rounds to 43%.
// The tooltip takes the item's gallery, Wedding, over the chosen Other. A progress of 0 gives no
// value, and 0.005 is half a percent and reads 1%. Uploads under way, or waiting for sign-in, come
// before failures, and failures before the done message.
INSTANTIATE_TEST_SUITE_P(
    States, UploadPills,
    ::testing::Values(
        PillCase{"idle_shows_nothing", false, 0, 0, {}, named("Wedding"), false, {}},
        PillCase{"three_queued_one_at_43_percent", false, 3, 0, uploading("/s/IMG_0001.JPG", 0.426), named("Other"),
                 false,
                 {Kind::uploading, "Uploading IMG_0001.JPG  43% · 2 more", "Uploading to Wedding", 0.426}},
        PillCase{"the_same_in_dutch", true, 3, 0, uploading("/s/IMG_0001.JPG", 0.426), named("Other"), false,
                 {Kind::uploading, "IMG_0001.JPG uploaden  43% · nog 2", "Uploaden naar Wedding", 0.426}},
        PillCase{"progress_zero_spins_and_reads_zero", false, 1, 0, uploading("/s/a.jpg", 0), named("Wedding"), false,
                 {Kind::uploading, "Uploading a.jpg  0%", "Uploading to Wedding", std::nullopt}},
        PillCase{"halves_round_away_from_zero", false, 1, 0, uploading("/s/a.jpg", 0.005), {}, false,
                 {Kind::uploading, "Uploading a.jpg  1%", "Uploading to Wedding", 0.005}},
        PillCase{"queued_without_current_item_or_gallery", false, 2, 0, {}, {}, false,
                 {Kind::uploading, "Uploading · 2 more", "Uploading to Vindora", std::nullopt}},
        PillCase{"uploading_wins_over_failures", false, 1, 2, uploading("/s/a.jpg", 0.5), named("Wedding"), true,
                 {Kind::uploading, "Uploading a.jpg  50%", "Uploading to Wedding", 0.5}},
        PillCase{"queued_while_signed_out_wait_for_sign_in_without_spinning", false, 3, 1, {}, named("Wedding"), true,
                 {Kind::waiting, "3 uploads wait for sign-in", "Sign in to Vindora in Settings to send them",
                  std::nullopt},
                 false},
        PillCase{"one_waits_in_dutch", true, 1, 0, {}, {}, false,
                 {Kind::waiting, "1 upload wacht op aanmelding", "Meld je in Instellingen aan bij Vindora om ze te versturen",
                  std::nullopt},
                 false},
        PillCase{"one_failure_offers_retry", false, 0, 1, {}, named("Wedding"), true,
                 {Kind::failed, "1 upload failed · Retry", "Retry failed uploads", std::nullopt}},
        PillCase{"failures_in_dutch", true, 0, 3, {}, named("Wedding"), false,
                 {Kind::failed, "3 uploads mislukt · Opnieuw", "Mislukte uploads opnieuw proberen", std::nullopt}},
        PillCase{"done_names_the_gallery", false, 0, 0, {}, named("Wedding"), true,
                 {Kind::done, "Uploaded to Wedding", "", std::nullopt}},
        PillCase{"done_without_gallery_names_the_service", true, 0, 0, {}, {}, true,
                 {Kind::done, "Geüpload naar Vindora", "", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the badge on a real queue ------------------------------------------

class UploadBadgeTest : public VindoraFixture {
public:
    // Kept apart from makeBadge() so that a test can set the service's answers before signing in,
    // or start uploads before there is a badge.
    void ready() {
        makeVindora();
        signInAndChoose();
    }
    UploadBadge& makeBadge() {
        badge = std::make_unique<UploadBadge>(*vindora);
        badge->resize(300, 30);
        return *badge;
    }
    // Runs the event loop until the badge reaches the kind, for at most ten seconds. A kind that
    // passes quickly could be missed, so the tests delay the service's answer when they wait for
    // uploading.
    bool showsKind(Kind kind) {
        return spinUntil([&] { return badge->pill().kind == kind; }, 10s);
    }
    void click() {
        QTest::mouseClick(badge.get(), Qt::LeftButton, {}, QPoint(10, 10));
    }
    std::unique_ptr<UploadBadge> badge;
};

// The path holds the id g1 of the gallery the uploads go to, so an answer set for it meets each
// photo that is sent.
const QString kPhotos = QStringLiteral("/v1/galleries/g1/photos");

TEST_F(UploadBadgeTest, UploadingThenDoneForThreeSecondsThenNothing) {
    ready();
    makeBadge();
    EXPECT_EQ(badge->pill().kind, Kind::none);
    EXPECT_TRUE(badge->isHidden());
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(200ms));
    capture("IMG_0001.JPG");
    ASSERT_TRUE(showsKind(Kind::uploading));
    // Only the start is compared, since the percentage after it depends on how far the upload has
    // got.
    EXPECT_TRUE(badge->text()->text().startsWith("Uploading IMG_0001.JPG  ")) << badge->text()->text().toStdString();
    EXPECT_EQ(badge->toolTip(), "Uploading to Wedding");
    ASSERT_TRUE(showsKind(Kind::done));
    EXPECT_EQ(badge->text()->text(), "Uploaded to Wedding");
    ASSERT_TRUE(badge->doneTimer().isActive());
    EXPECT_EQ(badge->doneTimer().interval(), 3000);
    // Three seconds on: idle again.
    badge->doneTimer().start(0);
    ASSERT_TRUE(showsKind(Kind::none));
    EXPECT_TRUE(badge->isHidden());
}

TEST_F(UploadBadgeTest, AFailureShowsRetryAndAClickSendsAgain) {
    ready();
    makeBadge();
    // Set before the capture, since the upload may start as soon as the photo is there.
    service.onNext("POST", kPhotos, FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Try later"}})"));
    capture("IMG_0002.JPG");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(showsKind(Kind::failed));
    EXPECT_EQ(badge->text()->text(), "1 upload failed · Retry");
    EXPECT_EQ(badge->toolTip(), "Retry failed uploads");
    EXPECT_FALSE(badge->doneTimer().isActive()) << "no done message while a failure remains";
    // The click retries; the service takes it this time.
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(100ms));
    click();
    // Checked without waiting: the click has to change the badge at once. The delay of 100 ms
    // keeps the retry from being finished already.
    EXPECT_EQ(badge->pill().kind, Kind::uploading);
    ASSERT_TRUE(showsKind(Kind::done));
    EXPECT_EQ(vindora->failed(), 0);
}

TEST_F(UploadBadgeTest, ABadgeMadeDuringUploadsSaysDoneWhenTheyEnd) {
    ready();
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(200ms));
    capture("a.jpg");
    ASSERT_GT(vindora->pending(), 0);
    // The badge is made after the upload began and hears of no start. It has to read the queue
    // when it is built, and remember that uploads were running to say done afterwards.
    makeBadge();
    EXPECT_EQ(badge->pill().kind, Kind::uploading);
    ASSERT_TRUE(showsKind(Kind::done));
}

TEST_F(UploadBadgeTest, AGalleryNameThatLooksLikeMarkupIsShownAsItIs) {
    // Has to come before ready(), which signs in and chooses the gallery whose name this answer
    // supplies.
    service.on("GET", "/v1/galleries",
               FakeAnswer::json(200, R"({"galleries": [{"id": "g1", "name": "<b>Wedding</b>", "type": "delivery"}]})"));
    ready();
    makeBadge();
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(200ms));
    capture("a.jpg");
    ASSERT_TRUE(showsKind(Kind::uploading));
    // Tooltips detect rich text by themselves, so the check is on the text as it would be
    // displayed and not on the string that was set.
    EXPECT_EQ(shownToolTip(badge->toolTip()), "Uploading to <b>Wedding</b>");
    EXPECT_EQ(badge->text()->textFormat(), Qt::PlainText);
    // Lets the delayed answer arrive before the fixture is taken down, so no upload is still under
    // way at the end.
    ASSERT_TRUE(settle());
}

TEST_F(UploadBadgeTest, ABadgeGoneBeforeItsTimerChangesNothing) {
    ready();
    makeBadge();
    capture("a.jpg");
    ASSERT_TRUE(showsKind(Kind::done));
    QTimer& timer = badge->doneTimer();
    ASSERT_TRUE(timer.isActive());
    // The timer belongs to the badge and is still running when the badge goes, and the reference
    // above is dead from here on. The capture that follows makes the queue change again with
    // nobody there to show it.
    badge.reset();
    // The controller goes on notifying; nothing reaches the badge.
    capture("b.jpg");
    ASSERT_TRUE(settle());
}

}  // namespace
}  // namespace kiravo::testing
