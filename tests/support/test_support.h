// Shared rig of the test programs: an isolated home folder, waiting on coroutines, and the
// stand-in adb with its scenario.
#pragma once

#include <QCoroTask>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <functional>
#include <optional>

namespace velomere::test {

// Points the home folder, the per-user folders and the profile (platform::useUserFolders) at
// a fresh temporary folder, or at the parent's when this program is a test's child, so that
// preferences and data of a test and of every tool it starts never touch the user's; and
// turns on QStandardPaths' test mode. Every test program does this before main()
// (support/isolated_start.cpp).
void isolateHome();

// The isolated home folder.
QString homeDir();

// Runs a task to completion on a nested event loop (tests only; the app never blocks) and
// raises its failure again. The failure is caught inside the loop first: QCoro::waitFor never
// returns from a task that throws.
template <typename T>
T await(QCoro::Task<T> &&task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr &e) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> value = QCoro::waitFor(guarded(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}
inline void await(QCoro::Task<> &&task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<> t, std::exception_ptr &e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
    };
    QCoro::waitFor(guarded(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

// Waits until `condition` holds or `ms` pass, running the event loop. The bound is generous:
// a wait ends as soon as its condition holds, and a sanitized build on a loaded two-core
// machine runs many times slower than a plain one.
bool waitUntil(const std::function<bool()> &condition, int ms = 60000);

// `size` bytes that look random, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);
// Writes `content` to `path`, creating its folder; false when that fails.
bool writeFile(const QString &path, const QByteArray &content);
// The content of the file at `path`, or "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);
// The names of the travelling copies (".velomere-part-*") standing in `folder`.
QStringList partsIn(const QString &folder);

// The command names of the processes still running below this one (children, grandchildren),
// read from /proc; zombies are not counted, a daemon that left for good is not below us.
QStringList liveDescendants();

// A scenario for the stand-in adb, written to a temporary folder and announced through
// VELOMERE_ADB_SCENARIO while this object lives.
class StandinAdb {
public:
    StandinAdb();
    ~StandinAdb();

    static QString program();

    // Rows of `adb devices -l` (after the header line).
    StandinAdb &devices(const QStringList &rows);
    // An exact command line and its answer.
    StandinAdb &on(const QStringList &args, const QString &out, int exitCode = 0,
                   const QString &err = QString());
    // Leading arguments and their answer.
    StandinAdb &onPrefix(const QStringList &prefix, const QString &out, int exitCode = 0,
                         const QString &err = QString());
    // Answers given one per call, the last one repeating; with `prefix`, to every call that
    // starts with `args`.
    StandinAdb &onSequence(const QStringList &args, const QList<QJsonObject> &responses,
                           bool prefix = false);
    // A folder that stands for the phone's storage ("/sdcard", "/storage/emulated/0").
    StandinAdb &storage(const QString &dir);
    // Any other key of the scenario.
    StandinAdb &set(const QString &key, const QJsonValue &value);

    // The argument lists of every call so far, in order.
    QList<QStringList> calls() const;
    QString dir() const { return m_dir.path(); }

    static QJsonObject response(const QString &out, int exitCode = 0,
                                const QString &err = QString());

private:
    void save();

    QTemporaryDir m_dir;
    QJsonObject m_scenario;
    QJsonArray m_commands;
};

// A path below `dir` to choose as the adb program: "missing" (nothing lies there), "folder",
// "plain file" (not executable) or "program" (an executable script).
QString adbPathOfKind(const QTemporaryDir &dir, const QString &kind);

}  // namespace velomere::test

// QTEST_MAIN at 96 dpi (the home folder is isolated before main()).
#define VELOMERE_TEST_MAIN(TestClass)            \
    int main(int argc, char *argv[]) {           \
        QGuiApplication app(argc, argv);         \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestClass tc;                            \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&tc, argc, argv);    \
    }
