// What the adb copies share, whichever way their bytes travel (adb's own sync protocol, or a
// tar stream): the figures and their reports, and the owners that remove a copy's travelling
// part however the copy ends.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/async.h"
#include "core/models/transfer.h"
#include "data/adb/push_parts.h"

class QProcess;

namespace velomere::adbcopy {

// adb says little through a pipe (a summary, or its error); more than this is not kept.
constexpr qsizetype kMaxOutputBytes = 64 * 1024;
// How long a killed copy child is waited for: a killed process ends at once, the bound only
// guards against a system that does not let it.
constexpr int kKilledChildWaitMs = 5000;
// The exit code of the placing line when the target is taken (EEXIST).
constexpr int kTargetExistsCode = 17;

// What the copy moves in all; negative where it is not known. Shared between the copy and
// whoever learns the totals while it already runs (a pull's question to the phone).
struct Totals {
    qint64 bytes = -1;
    qint64 items = -1;
    // Whether the totals are settled (known, or known to be unknown): measured reports wait
    // for that, since a report without its total cannot say how far the copy is.
    bool settled = true;
};

QString sizeText(qint64 bytes);
// The report for the figures measured so far.
TransferProgress reportOf(qint64 bytes, qint64 items, const Totals &totals);
// The report that ends a copy that succeeded, with the figures it moved in all.
TransferProgress doneReport(qint64 bytes, qint64 items);

// The adb child of a copy, in a process group of its own. Should the reader drop the copy's
// sequence, the child is killed with its group and waited for, so that nothing it was writing
// goes on behind whatever cleans up after it.
struct CopyChild {
    CopyChild(const QString &program, const QStringList &arguments);
    ~CopyChild();
    CopyChild(const CopyChild &) = delete;
    CopyChild &operator=(const CopyChild &) = delete;

    QProcess *process;
};
// Starts the child and waits until it runs; raises ProcessStartException when it cannot.
// Outlives the wait: the child lies in the frame of the copy that awaits this at once.
QCoro::Task<> startChild(QProcess *process, QString program);
// What a stop callback runs to kill the child: from the event loop, never inside the call
// that requested the stop.
std::function<void()> killerOf(QProcess *process);

// Removes what a push that did not succeed left under its travelling name, and answers
// whether it is gone. Whatever stopped the push may stop this too (a phone gone): that failure
// is not the one to report, and the part stays noted for the phone's next connection.
QCoro::Task<bool> removeQuietly(QString program, QString serial, QString part);
// The same for several parts, in one line.
QCoro::Task<bool> removeAllQuietly(QString program, QString serial, QStringList parts);
// Removes a part a push left and strikes its note once it is gone.
QCoro::Task<> removeLeftPart(QString program, QString serial, QString part);
// The same as a job of its own, which quitting waits for like any other.
QCoro::Task<> removeLeftPartAsJob(QString program, QString serial, QString part);
// Removes a pull's part on the computer, quietly: a part that stays is hidden and named as
// one.
QCoro::Task<> removeComputerPart(QString part);

// The part of a push that went away before it ended (its reader dropped the sequence): the
// part is removed in a job of its own.
struct UnendedPush {
    UnendedPush(QString program, QString serial, QString part)
        : program(std::move(program)), serial(std::move(serial)), part(std::move(part)) {}
    ~UnendedPush() {
        if (ended) return;
        startDetached(removeLeftPartAsJob(program, serial, part));
    }
    UnendedPush(const UnendedPush &) = delete;
    UnendedPush &operator=(const UnendedPush &) = delete;

    const QString program;
    const QString serial;
    const QString part;
    // Placed, or failed and cleaned up on its own.
    bool ended = false;
};

// The part of a pull that went away before it ended (its reader dropped the sequence, after
// its adb child was ended): removed from the computer.
struct UnendedPull {
    explicit UnendedPull(QString part) : part(std::move(part)) {}
    ~UnendedPull() {
        if (!ended && !kept) startDetached(removeComputerPart(part));
    }
    UnendedPull(const UnendedPull &) = delete;
    UnendedPull &operator=(const UnendedPull &) = delete;

    const QString part;
    // Placed, or failed and cleaned up on its own.
    bool ended = false;
    // A file's part that a later copy continues from: it stays however the copy ends.
    bool kept = false;
};

// Keeps the note of a push's part for as long as the push runs, however it ends (a sequence
// dropped by its reader ends it too), and strikes it once the part is known to be gone.
struct NotedPart {
    NotedPart(const QString &serial, QString path) : part(std::move(path)) {
        pushParts::started(serial, part);
    }
    ~NotedPart() { pushParts::finished(part, gone); }
    NotedPart(const NotedPart &) = delete;
    NotedPart &operator=(const NotedPart &) = delete;

    const QString part;
    bool gone = false;
};
}  // namespace velomere::adbcopy
