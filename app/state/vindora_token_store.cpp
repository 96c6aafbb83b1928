#include "state/vindora_token_store.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <qt6keychain/keychain.h>

#include <memory>
#include <stdexcept>

namespace {

// The service name items are filed under in the secret store.
const QString _service = QStringLiteral("Kiravo");

// Releases a finished job after the current step. A job already gone with
// its store is left alone.
struct _Release {
    QPointer<QObject> job;
    ~_Release() {
        if (job) job->deleteLater();
    }
};

// Runs a job to its end. The wait is in place before the job starts, so an
// answer that comes at once is not missed. The job belongs to the store: a
// store that goes away takes its jobs with it, and their callers never wake.
QCoro::Task<> _run(QKeychain::Job* job, QString key) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    auto finished = [](QKeychain::Job* j) -> QCoro::Task<> { co_await qCoro(j, &QKeychain::Job::finished); }(job);
    job->start();
    co_await std::move(finished);
}

}  // namespace

QString SecureTokenStore::keyForSettings(const QString& settingsFile) {
    return sharedKey() + QLatin1Char(':') + QDir::cleanPath(QFileInfo(settingsFile).absolutePath());
}

QCoro::Task<std::optional<QString>> KeychainTokenStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(_service, this);
    _Release release{job};
    co_await _run(job, key_);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw std::runtime_error(job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<> KeychainTokenStore::write(std::optional<QString> token) {
    if (!token) {
        auto* job = new QKeychain::DeletePasswordJob(_service, this);
        _Release release{job};
        co_await _run(job, key_);
        // Nothing stored is what deleting asks for.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw std::runtime_error(job->errorString().toStdString());
        co_return;
    }
    auto* job = new QKeychain::WritePasswordJob(_service, this);
    _Release release{job};
    job->setTextData(*token);
    co_await _run(job, key_);
    if (job->error() != QKeychain::NoError) throw std::runtime_error(job->errorString().toStdString());
}

QCoro::Task<bool> finishedWithin(QCoro::Task<> call, std::chrono::milliseconds limit, QObject* context) {
    struct Outcome {
        bool done = false;
        std::exception_ptr failure;
        QPointer<StoreCallEnd> signal;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->signal = new StoreCallEnd(context);
    [](QCoro::Task<> c, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        try {
            co_await std::move(c);
        } catch (...) {
            o->failure = std::current_exception();
        }
        o->done = true;
        if (o->signal) emit o->signal->ended();
    }(std::move(call), outcome);
    if (!outcome->done) {
        QPointer<StoreCallEnd> signal = outcome->signal;
        co_await qCoro(signal.data(), &StoreCallEnd::ended, limit);
        if (!signal) co_return false;  // not reached: gone with its context
    }
    if (outcome->signal) outcome->signal->deleteLater();
    if (!outcome->done) co_return false;
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    co_return true;
}
