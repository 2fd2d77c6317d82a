// Copies that travel as one tar stream through a single adb child: a pull reads the archive
// that the phone's tar writes (`adb exec-out`) and unpacks it on the computer as it arrives, a
// push feeds the archive of the computer's item to the phone's tar through `adb shell`, whose
// same line then puts the unpacked copy in its place. For many small files this costs one
// round trip instead of adb's one per file; for one large file adb's own sync protocol moves
// the bytes faster, so such an item goes that way, and so does every item of a phone whose
// tar cannot do it (none there, found in the same round trip that would copy; or one that
// fails the copy: adb then says why in its words).
// What the user sees is the same either way: figures, cancel with nothing partial left,
// travelling parts under hidden names, never a replaced item.
#pragma once

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/models/transfer.h"

namespace velomere::adbstream {

// A single file up to this size travels as a stream; a larger one by adb's sync protocol,
// which moves large files two to three times faster than a stream through the phone's shell
// (measured with adb 29 and the simulated phone: a 256 MiB folder's one file 0.29 s by adb
// pull, 0.59 s as a stream; at a few MiB both take about as long, the stream's saved round
// trip making up for its slower bytes). A folder pushed travels as a stream unless its files
// are that large on average; a folder pulled unless it holds one such file.
constexpr qint64 kStreamFileAtMost = 4 * 1024 * 1024;

using PullBySync = std::function<QCoro::AsyncGenerator<TransferProgress>(
    QString program, QString serial, QString phonePath, QString target, std::stop_token stop,
    qint64 knownSize)>;
using PushBySync = std::function<QCoro::AsyncGenerator<TransferProgress>(
    QString program, QString serial, QString computerPath, QString target, std::stop_token stop)>;

// How a streamed adb child ended.
struct StreamEnd {
    int exitCode = -1;
    bool normalExit = false;
    QByteArray errors;
    // What a push's line printed: the names its tar unpacked.
    qint64 printed = 0;
};

using Sink = std::function<QCoro::Task<>(QByteArray)>;
using Source = std::function<QCoro::Task<QByteArray>()>;
// The report for what the copy has moved so far, given how much of its input adb took.
using Figures = std::function<TransferProgress(qint64 taken)>;
// The last words of a push's input, once they may be said; none until then.
using ClosingWord = std::function<std::optional<QByteArray>()>;

// Runs adb with `arguments`, handing what it writes to `sink` piece by piece (the next piece
// once the last one was taken), and feeding it what `source` gives (until an empty piece) when
// there is a source, then what `closingWord` gives once it gives anything (it is asked again
// whenever adb wrote) before the input ends. Yields the figures every kReportEveryMs. Ends
// when adb has exited and all it wrote was taken; how it ended is left in `end`. A stop kills
// adb and ends with CancelledException; the sequence dropped mid-way kills and waits for the
// child too.
QCoro::AsyncGenerator<TransferProgress> runStreamed(QString program, QStringList arguments,
                                                    Sink sink, Source source, Figures figures,
                                                    std::shared_ptr<StreamEnd> end,
                                                    std::stop_token stop,
                                                    ClosingWord closingWord = {});

// A pull of `phonePath` to `target`: a folder (`knownSize` -1) as a stream where the phone's
// tar can, anything else (and whatever the stream cannot carry) by `sync`.
QCoro::AsyncGenerator<TransferProgress> pull(QString program, QString serial, QString phonePath,
                                             QString target, std::stop_token stop, qint64 knownSize,
                                             PullBySync sync);
// A push of the computer item `computerPath` to the phone path `target`: a folder, or a file
// up to kStreamFileAtMost, as a stream where the phone's tar can; the rest by `sync`.
QCoro::AsyncGenerator<TransferProgress> push(QString program, QString serial, QString computerPath,
                                             QString target, std::stop_token stop, PushBySync sync);

// Copies small items of one folder (`items`, each a file up to kStreamFileAtMost, all from
// one folder into one folder) as one stream, or a few when there are many, instead of one adb
// child each: each item's figures while it travels, then for each item whether it was placed
// or is left for a copy of its own (a name the stream cannot carry, a phone without a usable
// tar, a name taken meanwhile). Each stream places its items once it is whole and leaves
// nothing else; a stop ends it with CancelledException, nothing of its items placed.
QCoro::AsyncGenerator<GroupReport> pullGroup(QString program, QString serial,
                                             QList<GroupItem> items, std::stop_token stop);
QCoro::AsyncGenerator<GroupReport> pushGroup(QString program, QString serial,
                                             QList<GroupItem> items, std::stop_token stop);

}  // namespace velomere::adbstream
