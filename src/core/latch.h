// A one-shot event a coroutine can wait for: whoever calls open() first releases the waiter.
// Used where one of several signals ends a wait (started or failed to start, for example).
#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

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
    }
    // Completes once the latch is open (at once when it already is).
    QCoro::Task<> wait() {
        if (!m_open) co_await qCoro(this, &Latch::opened);
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

}  // namespace velomere
