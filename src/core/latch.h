// A one-shot event a coroutine can wait for: whoever calls open() first releases every waiter.
// Used where one of several signals ends a wait (started or failed to start, for example).
// Waiters resume exactly once each, from the event loop right after open(): never inside the
// code that opened the latch, which may be an object the waiter is about to destroy.
#pragma once

#include <QObject>

#include <coroutine>
#include <vector>

namespace velomere {

class Latch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isOpen() const { return m_open; }
    void open() {
        if (m_open) return;
        m_open = true;
        Q_EMIT opened();
        // Dropped when the latch is gone before the event loop gets here.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A resumed waiter may destroy this latch; nothing of it is touched after.
                const std::vector<std::coroutine_handle<>> waiters = std::move(m_waiters);
                for (std::coroutine_handle<> waiter : waiters) waiter.resume();
            },
            Qt::QueuedConnection);
    }

    // `co_await latch.wait()` completes once the latch is open (at once when it already is).
    auto wait() {
        struct Awaiter {
            Latch *latch;
            bool await_ready() const noexcept { return latch->m_open; }
            void await_suspend(std::coroutine_handle<> waiter) {
                latch->m_waiters.push_back(waiter);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace velomere
