// Waiting for an HTTP answer's end against a small server on 127.0.0.1: the waiting coroutine
// resumes only once the reply's finished signal was handled to its end, so that it may let the
// reply go there and then.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtTest>

#include "data/net/reply_pump.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::RawHttpServer;

class TestReplyPump : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt goes on using a reply after it emitted finished (abort() does, right after), so a
    // caller that deletes the reply as soon as its wait ends must not be running inside that
    // signal: when it resumes, every handler of the signal has returned. The reply ends by the
    // server's answer or by an abort while the request waits; the wait is the body's pump or
    // the plain wait for the end.
    void resumesOnceTheFinishedSignalWasHandled_data() {
        QTest::addColumn<bool>("aborted");
        QTest::addColumn<bool>("pumped");
        QTest::newRow("answered, pumped") << false << true;
        QTest::newRow("answered, awaited") << false << false;
        QTest::newRow("aborted, pumped") << true << true;
        QTest::newRow("aborted, awaited") << true << false;
    }
    void resumesOnceTheFinishedSignalWasHandled() {
        QFETCH(bool, aborted);
        QFETCH(bool, pumped);
        RawHttpServer server;
        if (aborted)
            server.setResponder([](const test::RawRequest &) { return std::nullopt; });
        else
            server.answerWith(200, "the body");
        QNetworkAccessManager network;
        QNetworkReply *reply =
            network.get(QNetworkRequest(QUrl("http://" + server.address() + "/file")));
        bool handled = false;  // set by the handler connected after the wait's own
        bool handledWhenResumed = false;
        bool done = false;
        QByteArray body;
        // Named: the coroutine reads its captures through the closure, which must outlive it.
        auto wait = [&]() -> QCoro::Task<> {
            if (pumped) {
                auto pumping =
                    pumpReplyBody(reply, [&](const char *data, qint64 n) { body.append(data, n); });
                co_await std::move(pumping);
            } else {
                auto finishing = replyFinished(reply);
                co_await std::move(finishing);
            }
            handledWhenResumed = handled;
            delete reply;  // as a caller does once the answer is in
            reply = nullptr;
            done = true;
        };
        QCoro::Task<> waiting = wait();
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] { handled = true; });
        if (aborted) {
            QVERIFY(test::waitUntil([&] { return server.waitingCount() == 1; }));
            reply->abort();  // emits finished inside this call
        }
        QVERIFY(test::waitUntil([&] { return done; }));
        QVERIFY(handledWhenResumed);
        QCOMPARE(body, pumped && !aborted ? QByteArray("the body") : QByteArray());
    }
};

VELOMERE_TEST_MAIN(TestReplyPump)
#include "test_reply_pump.moc"
