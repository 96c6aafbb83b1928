#include "state/vindora_unsent.h"

#include "base/display_path.h"
#include "base/safe_file.h"
#include "base/work_control.h"
#include "state/tether_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::json;

namespace {

QThreadPool& _worker() {
    static QThreadPool& pool = newSerialWorker(QStringLiteral("kiravo-unsent-uploads"));
    return pool;
}

QString _errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Syncs the folder that holds `path`, so that a rename or an unlink in it
// survives a crash of the system too.
void _syncFolderOf(const QString& path) {
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

QByteArray _recordBytes(const std::vector<UnsentUpload>& uploads) {
    if (uploads.empty()) return {};
    json list = json::array();
    for (const UnsentUpload& u : uploads)
        list.push_back({{"path", u.path.toStdString()}, {"gallery", u.gallery.toStdString()}});
    return QByteArray::fromStdString(json{{"uploads", std::move(list)}}.dump());
}

// What a record's bytes name; none when they are not a record.
std::optional<std::vector<UnsentUpload>> _parse(const QByteArray& bytes) {
    const json parsed = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("uploads") || !parsed["uploads"].is_array())
        return std::nullopt;
    std::vector<UnsentUpload> uploads;
    for (const json& entry : parsed["uploads"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return std::nullopt;
        UnsentUpload u;
        u.path = QString::fromStdString(entry["path"].get<std::string>());
        if (entry.contains("gallery") && entry["gallery"].is_string())
            u.gallery = QString::fromStdString(entry["gallery"].get<std::string>());
        uploads.push_back(std::move(u));
    }
    return uploads;
}

// Held for its upload in a run's temporary folder.
bool _heldForUpload(const QString& path) {
    return QFileInfo(path).dir().dirName().startsWith(QLatin1String(tether_files::kTempPrefix));
}

// The line that says the record could not be read, and why.
tether_text::Line _unreadable(const QString& whyEn, const QString& whyNl) {
    return {tether_text::fill(QStringLiteral("Vindora: the list of uploads not sent when Kiravo last closed could not "
                                             "be read: {why}"),
                              {{"why", whyEn}}),
            tether_text::fill(QString::fromUtf8("Vindora: de lijst van uploads die niet verstuurd waren toen Kiravo de "
                                                "vorige keer sloot, kon niet worden gelezen: {why}"),
                              {{"why", whyNl}}),
            {}};
}

}  // namespace

tether_text::Line unsentUploadsLine(const std::vector<UnsentUpload>& uploads) {
    constexpr size_t kNamed = 5;
    QStringList names;
    for (size_t i = 0; i < uploads.size() && i < kNamed; ++i) names.append(QFileInfo(uploads[i].path).fileName());
    QString en = names.join(QStringLiteral(", "));
    QString nl = en;
    if (uploads.size() > kNamed) {
        const QString more = QString::number(uploads.size() - kNamed);
        en += QStringLiteral(" and ") + more + QStringLiteral(" more");
        nl += QStringLiteral(" en nog ") + more;
    }
    const QString n = QString::number(uploads.size());
    tether_text::Line said =
        uploads.size() == 1
            ? tether_text::Line{QStringLiteral("1 photo was not uploaded to Vindora when Kiravo last closed: ") + en,
                                QStringLiteral("1 foto was nog niet naar Vindora geüpload toen Kiravo de vorige keer "
                                               "sloot: ") +
                                    nl,
                                {}}
            : tether_text::Line{n + QStringLiteral(" photos were not uploaded to Vindora when Kiravo last closed: ") + en,
                                n + QStringLiteral(" foto's waren nog niet naar Vindora geüpload toen Kiravo de vorige "
                                                   "keer sloot: ") +
                                    nl,
                                {}};
    QString folder = uploads.empty() ? QString() : QFileInfo(uploads.front().path).absolutePath();
    for (const UnsentUpload& u : uploads)
        if (QFileInfo(u.path).absolutePath() != folder) folder.clear();
    if (!folder.isEmpty()) {
        said.path = displayPath(folder);
        said.en += QStringLiteral(" in ") + said.path;
        said.nl += QStringLiteral(" in ") + said.path;
    }
    return said;
}

struct UnsentUploads::State {
    QString path;
    // What keep() asked for and no write has taken yet, numbered in order.
    std::mutex mutex;
    std::optional<QByteArray> wanted;
    quint64 wantedNumber = 0;
    bool scheduled = false;
    // One writer of the file at a time; the number of the bytes it holds,
    // so that an older record never follows a newer one.
    std::mutex writing;
    quint64 writtenNumber = 0;
    // Under `mutex`: who hears of a failed write, until the owner goes.
    QObject* context = nullptr;
    std::function<void(const tether_text::Line&)> report;

    // Writes what is wanted, if it is newer than what the file holds.
    void writeWanted() {
        std::optional<QByteArray> bytes;
        quint64 number = 0;
        {
            std::lock_guard lock(mutex);
            bytes = std::exchange(wanted, std::nullopt);
            number = wantedNumber;
        }
        if (!bytes) return;
        std::lock_guard lock(writing);
        if (number <= writtenNumber) return;
        writtenNumber = number;
        const auto failure = UnsentUploads::write(path, *bytes);
        if (!failure) return;
        qWarning().noquote() << QStringLiteral("The list of uploads not yet sent could not be kept in %1: %2")
                                    .arg(path, failure->en);
        std::lock_guard told(mutex);
        // Posted to the owner's thread; a post still queued when the owner
        // goes is dropped with it.
        if (context)
            QMetaObject::invokeMethod(context, [report = report, text = *failure] { report(text); },
                                      Qt::QueuedConnection);
    }
};

UnsentUploads::UnsentUploads(QString path) : state_(std::make_shared<State>()) { state_->path = std::move(path); }

UnsentUploads::~UnsentUploads() {
    {
        std::lock_guard lock(state_->mutex);
        state_->context = nullptr;
    }
    if (state_->path.isEmpty()) return;
    state_->writeWanted();
    // And a write the worker has under way ends before the run does.
    std::lock_guard wait(state_->writing);
}

void UnsentUploads::setFailureReport(QObject* context, std::function<void(const tether_text::Line&)> report) {
    std::lock_guard lock(state_->mutex);
    state_->context = context;
    state_->report = std::move(report);
}

QString UnsentUploads::besideSettings() {
    return QFileInfo(QSettings().fileName()).absoluteDir().filePath(QStringLiteral("unsent-uploads.json"));
}

void UnsentUploads::keep(const std::vector<UnsentUpload>& uploads) {
    if (state_->path.isEmpty()) return;
    QByteArray bytes = _recordBytes(uploads);
    if (kept_ == bytes) return;
    kept_ = bytes;
    std::lock_guard lock(state_->mutex);
    state_->wanted = std::move(bytes);
    ++state_->wantedNumber;
    if (state_->scheduled) return;
    state_->scheduled = true;
    _worker().start([state = state_] {
        for (;;) {
            state->writeWanted();
            std::lock_guard lock(state->mutex);
            if (!state->wanted) {
                state->scheduled = false;
                return;
            }
        }
    });
}

QCoro::Task<UnsentUploads::Left> UnsentUploads::takeLeft() {
    if (state_->path.isEmpty()) co_return Left{};
    // The record as the last run left it: the file this run may not have
    // written yet. A kept_ of this run's own is never read back.
    kept_ = QByteArray();
    QFuture<Left> read = runOnWorker<Left>(_worker(), [state = state_] {
        std::lock_guard lock(state->writing);
        Left left;
        const QString& path = state->path;
        // A link, a FIFO or a device at the record's name is not read, and
        // not removed.
        const safe_file::Read file = safe_file::read(path, kReadCap, safe_file::Links::refuse);
        if (file.failure == safe_file::Failure::missing) return left;
        if (file.failure == safe_file::Failure::notAFile) {
            left.problem = _unreadable(QStringLiteral("it is not a plain file"),
                                       QStringLiteral("het is geen gewoon bestand"));
        } else if (file.failure == safe_file::Failure::tooLarge) {
            const QString mb = QString::number(kReadCap >> 20);
            left.problem = _unreadable(QStringLiteral("it is larger than %1 MB").arg(mb),
                                       QStringLiteral("het is groter dan %1 MB").arg(mb));
        } else if (!file.ok()) {
            left.problem = _unreadable(file.reason(), file.reason());
        } else if (const auto uploads = _parse(file.bytes)) {
            for (const UnsentUpload& u : *uploads)
                if (!_heldForUpload(u.path)) left.uploads.push_back(u);
        } else {
            left.problem = _unreadable(QStringLiteral("it is damaged"), QStringLiteral("het is beschadigd"));
        }
        // Named now: the next start names what this run leaves. One that
        // could not be read stays as it is until this run writes its own.
        if (!left.problem && ::unlink(QFile::encodeName(path).constData()) == 0) _syncFolderOf(path);
        return left;
    });
    co_return co_await read;
}

std::optional<tether_text::Line> UnsentUploads::write(const QString& path, const QByteArray& bytes) {
    using tether_text::Line;
    const QByteArray target = QFile::encodeName(path);
    struct stat st {};
    const bool there = ::lstat(target.constData(), &st) == 0;
    if (there && !S_ISREG(st.st_mode))
        return Line{QStringLiteral("it is not a plain file, so it is left as it is"),
                    QStringLiteral("het is geen gewoon bestand, dus het blijft zoals het is"), {}};
    if (bytes.isEmpty()) {
        if (!there) return std::nullopt;
        if (::unlink(target.constData()) != 0) {
            if (errno == ENOENT) return std::nullopt;
            const QString text = _errnoText(errno);
            return Line{text, text, {}};
        }
        _syncFolderOf(path);
        return std::nullopt;
    }
    // A profile's first record may come before its first setting.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return Line{QStringLiteral("its folder cannot be made"), QStringLiteral("de map kan niet worden gemaakt"), {}};
    // It names the user's photos: theirs alone, as the settings folder is.
    const safe_file::Outcome written = safe_file::write(path, bytes, 0600);
    if (written.ok()) return std::nullopt;
    const QString text = written.reason();
    return Line{text, text, {}};
}
