// Copies between the computer and the phone (adb_transfer.cpp by adb's sync protocol,
// adb_stream.cpp as one tar stream), and what their failures and travelling copies share.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stop_token>

#include "core/errors.h"
#include "core/models/transfer.h"
#include "data/adb/adb_runner.h"

namespace velomere {

// A push whose target name was taken while it copied: its copy was not put in place, and is
// gone.
class TargetTakenException : public AdbException {
public:
    explicit TargetTakenException(const QString &target)
        : AdbException(QStringLiteral("\"%1\" already exists on the phone; the copy was not put in "
                                      "its place")
                           .arg(target)) {}
};

class AdbTransfers : public AdbPart {
public:
    explicit AdbTransfers(AdbService &service) : AdbPart(service) {}

    // Lazy progress sequences: the adb process starts when the consumer begins reading. The
    // item arrives as `target` (a path that does not exist yet), folders with their contents.
    // adb runs through plain pipes; a report comes five times a second with the bytes (and a
    // folder's files) moved so far and in all, measured from outside: a pull by what arrived
    // on the computer against the sizes the phone gave first, a push by what adb has read
    // (bytes -1 and fraction -1 where the system cannot tell). The figures never fall; the
    // last report of a success is kDone with the figures in all.
    // Both travel under a hidden name beside `target` (".velomere-part-…", on the phone for a
    // push, on the computer for a pull) and are moved to `target` only once whole, never over
    // an item that appeared there meanwhile; a copy that fails or is stopped removes its
    // travelling copy, so that nothing is left on either side, and a push that cannot (the
    // phone gone) leaves its part noted for removeLeftParts.
    // A stop requested on `stop` kills the adb child and ends the sequence with
    // CancelledException. A failure
    // carries the reason adb printed ("remote open failed: Permission denied").
    // `knownSize` is a file's size as a listing gave it (-1: not known): the pull's share is
    // then measured against it from the start, and the phone is not asked for the size.
    QCoro::AsyncGenerator<TransferProgress> pull(QString serial, QString phonePath, QString target,
                                                 std::stop_token stop = {}, qint64 knownSize = -1);
    QCoro::AsyncGenerator<TransferProgress> push(QString serial, QString computerPath,
                                                 QString target, std::stop_token stop = {});
    // The hidden part that a pull of the phone file `phonePath` to `target` keeps when it
    // stops (a pull given its `knownSize`), and continues from when run again: the rest of
    // the file is read from the phone at the offset (`exec-out tail -c +N`).
    static QString pullPartOf(const QString &phonePath, const QString &target);
    // The same for a push of the computer file `computerPath` (over kResumablePushAtLeast
    // bytes) to the phone path `target`: the part stays on the phone, hidden and noted as kept
    // (push_parts), and the next push of that file there writes only the rest.
    static QString pushPartOf(const QString &computerPath, const QString &target);
    static constexpr qint64 kResumablePushAtLeast = 4 * 1024 * 1024 + 1;
    // Whether the phone `serial` may keep such a part, and its removal (a job of its own, which
    // strikes the note once the part is gone).
    static bool keepsPushPart(const QString &serial, const QString &computerPath,
                              const QString &target);
    void dropPushPart(QString serial, QString computerPath, QString target);
    // Removes from the phone `serial` (whose hardware id is `hardwareId`, or empty) the
    // travelling copies that earlier pushes to it left behind when the phone went away or the
    // app ended mid-push (data/adb/push_parts), but none of a push that still runs. Never
    // fails: a part that cannot be removed now stays noted for the next connection.
    QCoro::Task<> removeLeftParts(QString serial, QString hardwareId);
    // The text of a failed transfer: what adb said last (its "adb: error: " prefix dropped),
    // or its exit code when it said nothing.
    static QString failureReason(const QString &said, int exitCode);
    // The failure of a copy for which adb gave `reason`: where its words say the phone's
    // connection broke, kConnectionLost in plain words with `reason` as the detail; otherwise
    // `reason` itself.
    static const QString kConnectionLost;
    static AdbException copyFailure(const QString &reason);

    // The arguments of the shell line that moves `from` to `to` on the phone unless `to` is
    // taken (a broken link counts as taken): exit code 17 then, nothing moved. The check and
    // the move run in one line, so nothing can appear at `to` between them. With
    // `afterALine`, the line first waits for a line on its input and moves nothing when it is
    // killed meanwhile; an input that ends without a line removes `from` instead (exit code
    // kRemovedCode once it is gone, 1 when it cannot be removed), so that a copy that stopped
    // is taken back by the line already waiting on the phone, without a new adb client. A
    // line that finds no `from` to move answers kRemovedCode as well.
    static QStringList noReplaceMoveArguments(const QString &serial, const QString &from,
                                              const QString &to, bool afterALine = false);
    static constexpr int kRemovedCode = 3;
};

}  // namespace velomere
