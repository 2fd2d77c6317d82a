// Copies between the computer and the phone with adb push and pull, their output turned into
// progress reports while they run.
#include <QRegularExpression>

#include "core/errors.h"
#include "core/pty_process.h"
#include "data/adb/adb_service.h"

namespace velomere {

QCoro::AsyncGenerator<TransferProgress> AdbService::pull(QString serial, QString phonePath,
                                                         QString computerDir) {
    return transfer(m_adbPath,
                    {QStringLiteral("-s"), serial, QStringLiteral("pull"), phonePath, computerDir});
}

QCoro::AsyncGenerator<TransferProgress> AdbService::push(QString serial, QString computerPath,
                                                         QString phoneDir) {
    return transfer(m_adbPath,
                    {QStringLiteral("-s"), serial, QStringLiteral("push"), computerPath, phoneDir});
}

QCoro::AsyncGenerator<TransferProgress> AdbService::transfer(QString program,
                                                             QStringList arguments) {
    static const QRegularExpression percentage(QStringLiteral(R"(\[\s*(\d+)%\])"));
    // adb prints its per-cent lines only to a terminal, hence the pseudo-terminal. Should the
    // consumer stop reading, the handle lets the copy run to its end unwatched.
    PtyProcess::Handle process(new PtyProcess);
    process->start(program, arguments);
    for (;;) {
        co_await process->nextEvent();
        if (const auto &reason = process->startError())
            throw ProcessStartException(program, *reason);
        if (!process->hasLine()) break;  // exited, every line handled
        const QString line = process->takeLine().trimmed();
        if (line.isEmpty()) continue;
        const QRegularExpressionMatch match = percentage.match(line);
        const double fraction = match.hasMatch() ? match.captured(1).toDouble() / 100.0 : -1.0;
        // Yielded from a named value: GCC 12 destroys a temporary of a co_yield twice.
        TransferProgress report{fraction, line, false};
        co_yield report;
    }
    if (process->exitCode() != 0)
        throw AdbException(QStringLiteral("transfer exited with code %1").arg(process->exitCode()));
    TransferProgress done = TransferProgress::kDone;
    co_yield done;
}

}  // namespace velomere
