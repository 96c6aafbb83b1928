// The end-to-end snapshot: what a password field holds never reaches the
// file, and the file is its owner's alone from the moment it exists; the
// rows of a long list are described as far as they are in sight; a slow
// disk holds up the writer's thread, never the one that posts.
#include "../../support/vindora_fixture.h"

#include "ui/shell/e2e_hook.h"
#include "ui/vindora/vindora_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace kiravo::testing {
namespace {

constexpr const char* kSecret = "hunter2-Secret";

QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The snapshot's entry for the widget of that name.
QJsonObject entryOf(const QByteArray& snapshot, const QString& name) {
    for (const auto& w : QJsonDocument::fromJson(snapshot).object().value("widgets").toArray())
        if (w.toObject().value("name").toString() == name) return w.toObject();
    return {};
}

struct EchoCase {
    const char* name;
    QLineEdit::EchoMode mode;
    bool textShown;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class SnapshotEcho : public ::testing::TestWithParam<EchoCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(SnapshotEcho, WritesAFieldsTextOnlyWhenItIsShownAsTyped) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setObjectName("field");
    field->setEchoMode(GetParam().mode);
    field->setText(kSecret);
    layout->addWidget(field);
    window.show();
    field->setFocus();  // PasswordEchoOnEdit shows the text while editing

    const QString path = dir.filePath("state.json");
    ASSERT_TRUE(e2e::writeState(path));
    const QByteArray snapshot = readAll(path);
    const QJsonObject entry = entryOf(snapshot, "field");
    ASSERT_FALSE(entry.isEmpty()) << "the field is still described";
    EXPECT_EQ(snapshot.contains(kSecret), GetParam().textShown);
    EXPECT_EQ(entry.contains("text"), GetParam().textShown);
}

INSTANTIATE_TEST_SUITE_P(Modes, SnapshotEcho,
                         ::testing::Values(EchoCase{"NormalFieldKeepsItsText", QLineEdit::Normal, true},
                                           EchoCase{"PasswordLeaksNothing", QLineEdit::Password, false},
                                           EchoCase{"PasswordEchoOnEditLeaksNothingWhileEdited",
                                                    QLineEdit::PasswordEchoOnEdit, false},
                                           EchoCase{"NoEchoLeaksNothing", QLineEdit::NoEcho, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sign-in form as the e2e driver would see it, with a password typed.
class SnapshotOfSignIn : public VindoraFixture {};

TEST_F(SnapshotOfSignIn, HoldsTheEmailButNeverThePassword) {
    makeVindora();
    QWidget host;
    host.resize(500, 700);
    auto* page = new VindoraSettings(*vindora, &host);
    page->resize(500, 700);
    host.show();
    auto* email = page->findChild<QLineEdit*>("vindoraEmail");
    auto* password = page->findChild<QLineEdit*>("vindoraPassword");
    ASSERT_TRUE(email && password);
    email->setText("ann@example.com");
    password->setText(kSecret);

    const QString path = root.filePath("state.json");
    ASSERT_TRUE(e2e::writeState(path));
    const QByteArray snapshot = readAll(path);
    EXPECT_EQ(entryOf(snapshot, "vindoraEmail").value("text").toString(), "ann@example.com");
    EXPECT_FALSE(entryOf(snapshot, "vindoraPassword").isEmpty());
    EXPECT_FALSE(snapshot.contains(kSecret));
}

// With no umask to narrow it, a file made with the usual 0666 would be
// readable by everyone; the snapshot must be made 0600 itself, also when it
// replaces a snapshot that others could read.
TEST(SnapshotFile, IsMadeReadableByItsOwnerOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    const mode_t before = ::umask(0);
    const bool written = e2e::writeState(path);
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"})
        << "no temporary file is left beside it";
    EXPECT_FALSE(QJsonDocument::fromJson(readAll(path)).isNull());
}

TEST(SnapshotFile, AFolderThatIsNotThereIsAFailureNotACrash) {
    QTemporaryDir dir;
    EXPECT_FALSE(e2e::writeState(dir.filePath("missing/state.json")));
}

// Rows in sight: the snapshot's items of a list are exactly the rows whose
// place meets the viewport, however the list flows and wherever it is
// scrolled to.
struct SightCase {
    const char* name;
    QListView::ViewMode mode;
    QListView::Flow flow;
    bool wrapping;
    int scrolledTo;  // the row scrolled into sight, -1 for none
};

void PrintTo(const SightCase& c, std::ostream* os) { *os << c.name; }

class SnapshotRows : public ::testing::TestWithParam<SightCase> {};

TEST_P(SnapshotRows, AreTheRowsInSight) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QStringListModel model;
    QStringList names;
    for (int i = 0; i < 3000; ++i) names << QStringLiteral("Row %1").arg(i);
    model.setStringList(names);
    auto* view = new QListView(&window);
    view->setObjectName("rows");
    view->setViewMode(GetParam().mode);
    view->setFlow(GetParam().flow);
    view->setWrapping(GetParam().wrapping);
    view->setModel(&model);
    layout->addWidget(view);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (GetParam().scrolledTo >= 0) view->scrollTo(model.index(GetParam().scrolledTo, 0));
    QCoreApplication::processEvents();

    std::set<int> inSight;
    for (int row = 0; row < model.rowCount(); ++row)
        if (view->visualRect(model.index(row, 0)).intersects(view->viewport()->rect())) inSight.insert(row);
    ASSERT_FALSE(inSight.empty());
    if (GetParam().scrolledTo >= 0) {
        ASSERT_TRUE(inSight.count(GetParam().scrolledTo));
    }

    const QJsonObject entry = entryOf(e2e::snapshot(), "rows");
    std::set<int> described;
    for (const auto& item : entry.value("items").toArray()) {
        const QJsonObject o = item.toObject();
        described.insert(o.value("row").toInt());
        EXPECT_EQ(o.value("text").toString(), QStringLiteral("Row %1").arg(o.value("row").toInt()));
    }
    EXPECT_EQ(described, inSight);
    EXPECT_EQ(entry.value("rows").toInt(), 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Flows, SnapshotRows,
    ::testing::Values(SightCase{"ListAtItsTop", QListView::ListMode, QListView::TopToBottom, false, -1},
                      SightCase{"ListScrolledToItsMiddle", QListView::ListMode, QListView::TopToBottom, false, 1500},
                      SightCase{"ListScrolledToItsEnd", QListView::ListMode, QListView::TopToBottom, false, 2999},
                      SightCase{"GridOfRowsScrolledDown", QListView::IconMode, QListView::LeftToRight, true, 2000},
                      SightCase{"StripScrolledAcross", QListView::ListMode, QListView::LeftToRight, false, 700}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that holds every write until the test lets it go.
class HeldDisk {
public:
    bool write(const QString&, const QByteArray& data) {
        std::unique_lock lock(mutex_);
        started_.push_back(data);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
        return true;
    }
    bool waitForWrites(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_.size() >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<QByteArray> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QByteArray> started_;
    bool open_ = false;
};

TEST(SnapshotWriter, AHeldDiskNeverHoldsUpThePosterAndOnlyTheNewestWaitingIsWritten) {
    HeldDisk disk;
    {
        e2e::SnapshotWriter writer("unused", [&](const QString& path, const QByteArray& data) {
            return disk.write(path, data);
        });
        writer.post("first");
        ASSERT_TRUE(disk.waitForWrites(1));
        // The disk holds "first": these return at once, each replacing the one before.
        for (const char* data : {"second", "third", "fourth"}) writer.post(data);
        disk.open();
        writer.waitUntilWritten();
    }
    EXPECT_EQ(disk.started(), (std::vector<QByteArray>{"first", "fourth"}));
}

TEST(SnapshotWriter, WritesWhatStillWaitsBeforeItEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    {
        e2e::SnapshotWriter writer(path);
        writer.post("{}");
    }
    EXPECT_EQ(readAll(path), QByteArray("{}"));
}

// The hook on a window: a change of what is shown reaches the file, and a
// snapshot that is the same as the last one is not written again.
TEST(SnapshotHook, WritesAChangeOfWhatIsShownAndNothingWhenNothingChanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("before", &window);
    label->setObjectName("watched");
    layout->addWidget(label);
    window.show();
    std::mutex mutex;
    int writes = 0;
    e2e::SnapshotHook hook(path, nullptr, [&](const QString& to, const QByteArray& data) {
        std::lock_guard lock(mutex);
        ++writes;
        return e2e::writeSnapshot(to, data);
    });
    auto shown = [&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return entryOf(f.readAll(), "watched").value("text").toString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == "before"; }, 10000));
    label->setText("after");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == "after"; }, 10000));

    // Through a second's look again with nothing changed: no new write.
    const int taken = hook.taken();
    hook.writer().waitUntilWritten();
    const int written = [&] {
        std::lock_guard lock(mutex);
        return writes;
    }();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hook.taken() > taken; }, 10000));
    hook.writer().waitUntilWritten();
    std::lock_guard lock(mutex);
    EXPECT_EQ(writes, written);
}

}  // namespace
}  // namespace kiravo::testing
