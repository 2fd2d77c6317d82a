// Shared plumbing of velomere-cli: the command table, the parsed arguments and JSON output.
// Each cli_*.cpp file registers its subcommands with a static CliCommand.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include <stop_token>
#include "core/models/file_entry.h"
#include "core/models/transfer.h"

namespace velomere {
class AdbService;
}

namespace velomere::cli {

struct Context {
    QStringList args;                // the subcommand's own arguments
    std::optional<QString> adbPath;  // --adb PATH
    // Requested when the user interrupts the command (Ctrl+C): long commands pass it on, and
    // the command then ends with exit code 130.
    std::stop_token stop;

    // The adb service: --adb, else the saved setting, else the app's search. A chosen path
    // (--adb or saved) where no adb program lies raises AdbNotFoundException naming it.
    std::shared_ptr<AdbService> adb() const;
    // The argument at `index`; raises a usage error when it is missing.
    QString arg(int index) const;
};

// Thrown for a wrong command line: printed with the usage, exit code 2.
struct UsageError {
    QString message;
};

using Handler = std::function<QCoro::Task<int>(Context &)>;

struct Command {
    Command(QString name, QString usage, Handler run);
    QString name;
    QString usage;
    Handler run;
};

const QList<const Command *> &commands();

// Writes one JSON document and a line break to standard output.
void printJson(const nlohmann::ordered_json &document);
// The same, flushed once the event loop turns again: documents produced in one burst leave in
// one write instead of one each.
void printJsonSoon(const nlohmann::ordered_json &document);
// Writes a JSON array of `count` elements and a line break to standard output; `append` adds
// element i's JSON text. A long listing then never exists as one document in memory.
void printJsonArray(qsizetype count, const std::function<void(std::string &, qsizetype)> &append);
// Writes a listing as the JSON array of the entries' toJson() objects, straight as text: a
// listing of 100,000 entries would otherwise build as many documents only to print them.
void printEntries(const FileEntries &entries);
// Appends `text` as a JSON string, escaped as nlohmann::json writes it.
void appendJsonString(std::string &out, const QString &text);
// Writes raw text (plus a line break when it is not empty) to standard output.
// One transfer report as a JSON object: fraction, message, done, and the bytes and files
// moved so far and in all (left out when unknown).
nlohmann::ordered_json progressJson(const TransferProgress &progress);
// Prints each report as it comes, one JSON object a line; a failure ends the command after
// the reports already printed.
QCoro::Task<int> follow(QCoro::AsyncGenerator<TransferProgress> sequence);
void printText(const QString &text);

}  // namespace velomere::cli
