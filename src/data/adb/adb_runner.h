// The one way the adb tool is run: where its program is (and whether that is the user's
// choice), a child started with an argument list (never a shell on the computer) whose exit
// code and output become a result, and the quoting of a word for the phone's shell.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/process.h"
#include "data/adb/adb_parse.h"

namespace velomere {

class AdbService;

class AdbRunner {
public:
    // The time limit of a question to one phone: a phone whose shell hangs must not hold the
    // device list (or start a new child on every tick).
    static constexpr int kQueryTimeoutMs = 5000;

    // `chosen`: the path is the user's choice, which a failure to start it then names.
    explicit AdbRunner(QString adbPath, bool chosen = false);

    const QString &adbPath() const { return m_adbPath; }
    bool isChosen() const { return m_chosen; }

    // Why the adb program at `path` cannot be run, in words that follow its path ("is
    // missing", "is a folder, not a program", "is not an executable file"); none when it is an
    // executable file. A bare name is looked up on the executable search path, as starting it
    // would.
    static std::optional<QString> adbProblem(const QString &path);

    // Where adb is looked for: three SDK locations below the home folder (HOME, else
    // USERPROFILE), taken only when a file exists there, and finally the bare executable name.
    static QString findAdb();
    static QString findAdb(const QString &home, const QString &executableName,
                           const std::function<bool(const QString &)> &fileExists);
    static QString homeFromEnvironment();

    // One word for the phone's shell, whatever the text holds.
    static QString q(const QString &text);

    // adb with `arguments`, killed after `timeoutMs` when positive.
    QCoro::Task<ProcessResult> run(QStringList arguments, int timeoutMs = -1) const;
    // `adb -s serial shell words…`; raises "<label> failed: <adb's error>" on a nonzero exit.
    QCoro::Task<> shell(QString serial, QStringList words, QString label) const;

    // The platform tools release of this adb, from `adb version` (it starts no server), within
    // the time limit of a question; none when it cannot be run or does not say.
    QCoro::Task<std::optional<AdbToolsVersion>> toolsVersion() const;

    // How long a question to one phone (its hardware id, whether the companion app is there)
    // may take before its adb child is stopped and the question counts as unanswered.
    int queryTimeoutMs() const { return m_queryTimeoutMs; }
    void setQueryTimeoutMs(int ms) { m_queryTimeoutMs = ms; }

private:
    QString m_adbPath;
    bool m_chosen = false;
    int m_queryTimeoutMs = kQueryTimeoutMs;
};

// What each part of an AdbService shares: the service that owns it, whose runner it runs adb
// with. A coroutine of a part that reads the part or the runner after a wait holds the
// service (hold()) while it runs, as the caller's reference may go meanwhile.
class AdbPart {
public:
    AdbPart(const AdbPart &) = delete;
    AdbPart &operator=(const AdbPart &) = delete;

protected:
    explicit AdbPart(AdbService &service) : m_service(service) {}
    ~AdbPart() = default;
    AdbService &service() const { return m_service; }
    const AdbRunner &runner() const;
    // The owning service while a coroutine runs; null when no shared pointer owns it.
    std::shared_ptr<AdbService> hold() const;

private:
    AdbService &m_service;
};

}  // namespace velomere
