// Runs velomere-cli as scripts do, capturing its exit code and both outputs.
#pragma once

#include <QByteArray>
#include <QStringList>

namespace velomere::test {

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliRun runCli(const QStringList &args);

}  // namespace velomere::test
