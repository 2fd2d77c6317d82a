// Small helpers for the coroutine style used everywhere: work on a background worker,
// a delay, and starting a task nobody waits for.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace velomere {

// Runs `fn` on a background worker and completes with its result. The worker shares no state
// with the caller; an exception thrown by `fn` is raised again in the caller.
template <typename Fn>
auto runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<R>) {
        auto future = QtConcurrent::run([fn = std::move(fn)]() -> std::exception_ptr {
            try {
                fn();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr error = co_await future;
        if (error) std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        auto future = QtConcurrent::run([fn = std::move(fn)]() -> Outcome {
            try {
                return Outcome{fn(), nullptr};
            } catch (...) {
                return Outcome{std::nullopt, std::current_exception()};
            }
        });
        Outcome outcome = co_await future;
        if (outcome.error) std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

// Completes after `ms` milliseconds without blocking the event loop.
inline QCoro::Task<> delay(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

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
