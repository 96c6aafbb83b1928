// The end-to-end snapshot: what a password field holds never reaches the
// file, and the file is its owner's alone from the moment it exists.
#include "../../support/vindora_fixture.h"

#include "ui/shell/e2e_hook.h"
#include "ui/vindora/vindora_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QVBoxLayout>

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

}  // namespace
}  // namespace kiravo::testing
