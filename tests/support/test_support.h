// Shared rig of the test programs: an isolated home folder, waiting on coroutines, and the
// stand-in adb with its scenario.
#pragma once

#include <QCoroTask>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <functional>
#include <optional>

#include "core/errors.h"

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

// The failure text (errorText) of a task that must fail; "<no failure>" when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> &&task) {
    try {
        await(std::move(task));
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return QStringLiteral("<no failure>");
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
// A computer path below `dir` as the app shows and stores it (with "\" on Windows), for
// comparing with the app's paths and for naming an item the app looks up by its path; an empty
// `name` gives `dir` itself.
QString hostPath(const QString &dir, const QString &name = QString());
inline QString hostPath(const QTemporaryDir &dir, const QString &name = QString()) {
    return hostPath(dir.path(), name);
}
// The names of the travelling copies (".velomere-part-*") standing in `folder`.
QStringList partsIn(const QString &folder);

// `count` copies of a file of 1 GiB in `dir`/set, sparse, so that they take no room: each must
// be compared whole with the first, so that a duplicate scan of them takes a while (seconds).
void writeLargeSet(const QString &dir, int count);

// Starts `program` so that it can be interrupted as a command in a terminal is: on Windows with
// a console of its own (hidden), which Ctrl+C events travel through.
void startInterruptible(QProcess &process, const QString &program, const QStringList &arguments);
// Interrupts `process` as Ctrl+C in its terminal does: SIGINT on POSIX; on Windows a Ctrl+C
// event in its console, sent by a helper copy of this program that joins that console. Gives
// an empty text, else what failed.
QString interrupt(const QProcess &process);

// The command names of the processes still running below this one (children, grandchildren),
// read from /proc on Linux (zombies are not counted, a daemon that left for good is not below
// us) and from a process snapshot on Windows (program names without ".exe"; a parent id that
// a younger process took over since does not count as the parent).
QStringList liveDescendants();
// The command lines of the adb clients that run for the phone `serial`, whoever started them
// (an orphan too; the server, which names no phone, aside), read from /proc; none elsewhere.
QStringList liveAdbFor(const QString &serial);

// This test program run again as a helper child with `role`: {"tree", "N"} starts one such
// child of its own N levels deep (a chain of N + 1 processes), then every one of them waits
// for ever; {"cat"} copies its standard input to its standard output until the input ends;
// {"interrupt", "PID"} (Windows) sends Ctrl+C to the console of process PID.
// The arguments to start selfProgram() with.
QString selfProgram();
QStringList helperRole(const QStringList &role);
// Called first in main(): runs the helper role asked for on the command line and gives its
// exit code; none when the program was started as a test.
std::optional<int> runHelperRole(int argc, char *argv[]);

// Whether this program is a Windows program running under Wine (which answers some questions
// of the system with zeros and makes no links).
bool runsUnderWine();

// Makes `link` a link to the existing file or folder `target`: a symbolic link (on Windows one
// that needs no privilege, as developer mode allows), else on Windows, for a folder, a
// junction. Gives an empty text when the link works, else why none could be made here.
QString makeLink(const QString &target, const QString &link);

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

// QTEST_MAIN at 96 dpi (the home folder is isolated before main()); the program run again as
// one of its helper roles does that role instead.
#define VELOMERE_TEST_MAIN(TestClass)                                                  \
    int main(int argc, char *argv[]) {                                                 \
        if (const auto code = velomere::test::runHelperRole(argc, argv)) return *code; \
        QGuiApplication app(argc, argv);                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                       \
        TestClass tc;                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                     \
        return QTest::qExec(&tc, argc, argv);                                          \
    }
