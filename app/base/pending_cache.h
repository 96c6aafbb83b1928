// Caches of pending work: least-recently-used maps from a text key to a
// shared future, so that every request for one key while its work runs waits
// on that one piece of work, and a finished result is handed out again until
// the entry is evicted. Used on the UI thread only.
#pragma once

#include "base/async.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>
#include <utility>

template <class T>
class PendingCache {
public:
    explicit PendingCache(int limit) : limit_(limit) {}

    // The entry of `key`, which becomes the newest. On a miss `start()` gives
    // the future of new work; it is inserted as the newest and the oldest
    // entries beyond the limit are dropped (their work runs on for whoever
    // already holds their future).
    template <class Start>
    QFuture<T> get(const QString& key, Start&& start) {
        if (auto found = index_.find(key); found != index_.end()) {
            order_.splice(order_.end(), order_, found.value());
            return order_.back().second;
        }
        order_.emplace_back(key, start());
        index_.insert(key, std::prev(order_.end()));
        while (qsizetype(order_.size()) > limit_) {
            index_.remove(order_.front().first);
            order_.pop_front();
        }
        return order_.back().second;
    }

    bool contains(const QString& key) const { return index_.contains(key); }
    // Forgets one entry (its work runs on for whoever holds its future).
    void remove(const QString& key) {
        if (auto found = index_.find(key); found != index_.end()) {
            order_.erase(found.value());
            index_.erase(found);
        }
    }
    // Oldest first.
    QStringList keys() const {
        QStringList out;
        for (const auto& entry : order_) out.append(entry.first);
        return out;
    }
    int limit() const { return limit_; }
    void clear() {
        order_.clear();
        index_.clear();
    }

private:
    int limit_;
    std::list<std::pair<QString, QFuture<T>>> order_;
    QHash<QString, typename std::list<std::pair<QString, QFuture<T>>>::iterator> index_;
};

// Runs a task and hands its result out as a future any number of waiters can
// share. A task that throws gives `onFailure` (logged as one debug line under
// `what`), so a failed request is cached like any other.
template <class T>
QFuture<T> shareTask(QCoro::Task<T> task, T onFailure, const char* what) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    async::fireAndForget(
        [](QCoro::Task<T> t, std::shared_ptr<QPromise<T>> p, T failed, const char* w) -> QCoro::Task<> {
            T result = std::move(failed);
            try {
                result = co_await std::move(t);
            } catch (const std::exception& e) {
                qDebug().noquote() << QString::fromUtf8(w) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
            } catch (...) {
                qDebug().noquote() << QString::fromUtf8(w) + QStringLiteral(" failed");
            }
            p->addResult(std::move(result));
            p->finish();
        }(std::move(task), promise, std::move(onFailure), what),
        what);
    return future;
}

template <class T>
QFuture<T> readyFuture(T value) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}
