// The body of an HTTP answer, read as it arrives and cut off beyond a cap.
// Used by every call of the Vindora client and by the update check: a
// server that declares or sends more than the cap has the reply aborted at
// once, so that it costs no more memory than the cap, however much it sends.
#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkReply;

class CappedAnswer : public QObject {
public:
    // Follows `reply` from now on (started, not yet finished) and belongs to
    // it. `cap` is in bytes of the body as the reply hands it over (after
    // any decompression, so a small compressed answer that unpacks to
    // gigabytes is cut off too).
    CappedAnswer(QNetworkReply* reply, qint64 cap);

    // The answer holds a secret (a sign-in's token): as it grows, and when
    // it is dropped, no copy of what came so far stays behind in freed
    // memory. take() hands over the one copy left.
    void keepSecret() { secret_ = true; }
    qint64 cap() const { return cap_; }
    // Whether the answer went over the cap; the reply was aborted for it.
    bool overCap() const { return overCap_; }
    // The whole body, once the reply has finished; empty after overCap().
    QByteArray take();

private:
    void _declared();
    void _read();
    void _over();

    QNetworkReply* reply_;
    qint64 cap_;
    QByteArray body_;
    bool overCap_ = false;
    bool limitRenewed_ = false;
    bool secret_ = false;
};
