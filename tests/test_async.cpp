// Background work as seen by a coroutine: results and failures come back, and always from the
// event loop, so that a caller's guard flags hold while the work is out.
#include <QtTest>

#include <stdexcept>

#include "core/async.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

class TestAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultsAndFailuresComeBack() {
        QCOMPARE(await(runInBackground([] { return 42; })), 42);
        bool ran = false;
        await(runInBackground([&ran] { ran = true; }));
        QVERIFY(ran);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 await(runInBackground([]() -> int {
                                     throw std::runtime_error("broken");
                                 })));
    }

    void finishedWorkStillResumesFromTheEventLoop() {
        // Work this small is often done before the caller looks; the caller must still go on
        // only once the event loop runs again, never inside the call that started it.
        for (int round = 0; round < 200; ++round) {
            bool resumed = false;
            auto task = [](bool &flag) -> QCoro::Task<> {
                co_await runInBackground([] {});
                flag = true;
            };
            QCoro::Task<> running = task(resumed);
            QVERIFY2(!resumed, qPrintable(QString("round %1").arg(round)));
            await(std::move(running));
            QVERIFY(resumed);
        }
    }
};

VELOMERE_TEST_MAIN(TestAsync)
#include "test_async.moc"
