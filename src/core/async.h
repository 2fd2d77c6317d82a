// Small helpers for the coroutine style used everywhere: work on a background worker,
// a delay, and starting a task nobody waits for.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace velomere {

// The pool that long work runs on (scans, hashing, archives), apart from the shared pool of
// short work (listings, size checks), which therefore never waits behind it. Quitting waits for
// it only a bounded time.
QThreadPool &longWorkPool();

// Runs `fn` on the event loop's thread, from the loop, after every call posted before it: how a
// worker hands a result or a report back. Callable from any thread; `fn` shares nothing with
// the worker once it is posted.
void postToEventLoop(std::function<void()> fn);

namespace detail {

// Held for the moment of every hand-over between the event loop and a worker (work handed out,
// a result or report handed back). Qt's queues order those inside Qt, where a thread checker
// cannot see it; this lock makes the same order visible to it (ThreadSanitizer, preset "tsan").
std::mutex &handOverLock();

// Runs `work` on the shared worker pool once the waiting coroutine has suspended, and resumes
// that coroutine from the main event loop afterwards: never inside the call that started the
// work, even when the work is done at once. Await it as a named variable: it must stay in the
// coroutine's frame while the worker runs.
struct OnWorker {
    std::function<void()> work;
    QThreadPool *pool = QThreadPool::globalInstance();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        const std::lock_guard handingOut(handOverLock());
        pool->start([job = &work, waiter] {
            // Taken once the event loop's thread let go of it: after the work was handed out.
            { const std::lock_guard handedOut(handOverLock()); }
            (*job)();
            postToEventLoop([waiter] { waiter.resume(); });
        });
    }
    void await_resume() const noexcept {}
};

}  // namespace detail

// Runs `fn` on a worker of `pool` and completes with its result, always from the event loop.
// The worker shares no state with the caller; an exception thrown by `fn` is raised again in
// the caller. Awaited from the main thread, like every coroutine of the application.
template <typename Fn>
auto runOnPool(QThreadPool *pool, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        detail::OnWorker worker{[&fn, &error] {
                                    try {
                                        fn();
                                    } catch (...) {
                                        error = std::current_exception();
                                    }
                                },
                                pool};
        co_await worker;
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> value;
        detail::OnWorker worker{[&fn, &value, &error] {
                                    try {
                                        value.emplace(fn());
                                    } catch (...) {
                                        error = std::current_exception();
                                    }
                                },
                                pool};
        co_await worker;
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }
}

// Short work off the event loop: parsing a listing, a size check, a rename.
template <typename Fn>
auto runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    return runOnPool(QThreadPool::globalInstance(), std::move(fn));
}

// Long work off the event loop: a scan, hashing, unpacking an archive. `fn` takes the job's
// stop token into its loops.
template <typename Fn>
auto runLongInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    return runOnPool(&longWorkPool(), std::move(fn));
}

// Hands one piece of a stream that arrives on the event loop (a child's output, an answer's
// body) to `reader->feed` on the shared pool. The next piece waits for this one, so the reader
// is used by one worker at a time.
template <typename Reader>
QCoro::Task<> feedInBackground(std::shared_ptr<Reader> reader, QByteArray piece) {
    auto feed = [reader = std::move(reader), piece = std::move(piece)] { reader->feed(piece); };
    co_await runInBackground(std::move(feed));
}

// Completes after `ms` milliseconds without blocking the event loop, never earlier: a coarse
// timer (Qt's default) may fire up to 5 % early, and the waits here are promised durations
// (the phone's settle time, the pause between attempts).
inline QCoro::Task<> delay(int ms) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(ms, 0));
    co_await qCoro(timer).waitForTimeout();
}

// The deleter of a std::unique_ptr that lets a QObject go from the event loop (deleteLater):
// for objects that Qt may still be using when their owner lets go, such as a network reply
// inside its own finished signal, or a network manager whose request was just aborted.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Starts a task that nobody waits for. Its failure, if any, goes to `onError` (or is dropped).
template <typename T>
void startDetached(QCoro::Task<T> &&task, std::function<void(std::exception_ptr)> onError = {}) {
    [](QCoro::Task<T> t, std::function<void(std::exception_ptr)> report) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            if (report) report(std::current_exception());
        }
    }(std::move(task), std::move(onError));
}

}  // namespace velomere
