/*
 * Starts the program that VELOMERE_CLI names, gives it up to two minutes and gathers its results
 * in one value.
 */
#include "support/cli_runner.h"

#include <QProcess>

namespace velomere::test {

CliRun runCli(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral(VELOMERE_CLI), args);
    process.waitForFinished(120000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace velomere::test
