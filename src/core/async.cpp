#include "core/async.h"

#include <QEvent>

#include <deque>
#include <mutex>

namespace velomere {

namespace {

// What the workers handed to the event loop and the loop has not yet run, in order; guarded by
// the hand-over lock.
std::deque<std::function<void()>> g_posted;

const auto kPostedEvent = QEvent::Type(QEvent::registerEventType());

// Runs the posted calls on the event loop's thread, one per event. It looks at an event only
// under the hand-over lock: the event was made by the posting thread while that held the lock.
class PostedCalls : public QObject {
public:
    bool event(QEvent *event) override {
        std::function<void()> next;
        {
            const std::lock_guard lock(detail::handOverLock());
            if (event->type() != kPostedEvent) return QObject::event(event);
            if (g_posted.empty()) return true;
            next = std::move(g_posted.front());
            g_posted.pop_front();
        }
        next();
        return true;
    }
};

// Made on the event loop's thread's behalf, whichever thread posts first.
PostedCalls &postedCalls() {
    static PostedCalls *const calls = [] {
        auto *made = new PostedCalls;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *calls;
}

}  // namespace

std::mutex &detail::handOverLock() {
    static std::mutex lock;
    return lock;
}

void postToEventLoop(std::function<void()> fn) {
    PostedCalls &receiver = postedCalls();
    const std::lock_guard lock(detail::handOverLock());
    g_posted.push_back(std::move(fn));
    // Posted while the lock is held: everything this thread wrote before, the event among it,
    // is then ordered before the loop looks at the event, in a way a thread checker sees (Qt's
    // own queue hands over inside Qt, where it cannot look).
    QCoreApplication::postEvent(&receiver, new QEvent(kPostedEvent));
}

}  // namespace velomere
