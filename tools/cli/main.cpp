// velomere-cli [--adb PATH] COMMAND ARGS...: one JSON document on stdout; on failure the
// error's text form on stderr and exit code 1; stopped by Ctrl+C, "Cancelled" and exit code 130.
// A copy that cannot fit its destination is refused before it starts, with exit code 3.
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "cli.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/settings/settings_service.h"

namespace velomere::cli {

namespace {
QList<const Command *> &table() {
    // Commands register from constructors of namespace-scope objects, and the order of those
    // across source files is not fixed. A local static is built on first use, so the list exists
    // for whichever command comes first.
    static QList<const Command *> commands;
    return commands;
}
}  // namespace

Command::Command(QString name, QString usage, Handler run)
    : name(std::move(name)), usage(std::move(usage)), run(std::move(run)) {
    // The list keeps the bare address, so a Command must live as long as the program and must not
    // be a temporary or a moved object.
    table().append(this);
}

const QList<const Command *> &commands() {
    return table();
}

// How to clear a saved adb path, said where that path cannot be run.
const QString kClearAdbHint = QStringLiteral(
    "Clear the choice with \"velomere-cli adb-path --clear\" (or Auto-detect in Settings) to "
    "look for adb again.");

std::shared_ptr<AdbService> Context::adb() const {
    std::optional<QString> chosen = adbPath;
    if (!chosen) chosen = SettingsService(platform::openPreferences()).adbPath();
    auto adb = AdbService::forChoice(chosen);
    // A chosen adb that cannot run is named before any command tries it, so that no command
    // fails with the system's words for a program it could not start. Only a saved choice
    // needs clearing; one given with --adb is gone with this run.
    if (!adb->isChosen()) return adb;
    if (const auto problem = AdbRunner::adbProblem(adb->adbPath()))
        throw AdbNotFoundException(adb->adbPath(), *problem, adbPath ? QString() : kClearAdbHint);
    return adb;
}

// Lets a handler read its words without counting them first: a word that is not there becomes a
// UsageError. The index must not be negative.
QString Context::arg(int index) const {
    if (index >= args.size()) throw UsageError{QStringLiteral("missing argument")};
    return args[index];
}

namespace {
void writeJsonLine(const nlohmann::ordered_json &document) {
    // The whole text is built before the first byte is written, so a dump that throws, as it does
    // on invalid UTF-8, leaves no half line on stdout. Flushing is left to the caller.
    const std::string text = document.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}
}  // namespace

void printJson(const nlohmann::ordered_json &document) {
    writeJsonLine(document);
    std::fflush(stdout);
}

nlohmann::ordered_json progressJson(const TransferProgress &progress) {
    nlohmann::ordered_json object;
    object["fraction"] = progress.fraction;
    object["message"] = progress.message.toStdString();
    object["done"] = progress.done;
    // Counts a report does not know are left out.
    auto addKnown = [&object](const char *key, qint64 value) {
        // A negative count means unknown, while zero is a real count: bytesDone 0 is written as 0,
        // and -1 gives no key at all.
        if (value >= 0) object[key] = value;
    };
    addKnown("bytesDone", progress.bytesDone);
    addKnown("bytesTotal", progress.bytesTotal);
    addKnown("itemsDone", progress.itemsDone);
    addKnown("itemsTotal", progress.itemsTotal);
    return object;
}

// Reports come in bursts, and a burst leaves in one write.
QCoro::Task<int> follow(QCoro::AsyncGenerator<TransferProgress> sequence) {
    // Takes one report at a time and prints it before asking for the next. An error thrown by the
    // sequence passes through to runCommand, which chooses the exit code.
    for (auto it = co_await sequence.begin(); it != sequence.end(); co_await ++it)
        printJsonSoon(progressJson(*it));
    co_return 0;
}

// Writes the line at once but puts off the flush until control is back in the event loop. Ten
// calls in a row write ten lines and arm one timer. The flag has no lock, so calls belong on the
// thread that runs the event loop.
void printJsonSoon(const nlohmann::ordered_json &document) {
    static bool flushPending = false;
    writeJsonLine(document);
    if (flushPending) return;
    flushPending = true;
    QTimer::singleShot(0, [] {
        // Cleared in the callback, so that the next line printed arms a new timer; otherwise only
        // the first burst would be flushed here.
        flushPending = false;
        std::fflush(stdout);
    });
}

// Streams a long array without holding all its text: append must add exactly one JSON value for
// its index to the buffer, which goes out whenever it reaches 64 KiB. A count of 0 prints "[]".
void printJsonArray(qsizetype count, const std::function<void(std::string &, qsizetype)> &append) {
    constexpr size_t kFlushAt = 1 << 16;
    std::string buffer = "[";
    for (qsizetype i = 0; i < count; ++i) {
        // The comma depends on the index and not on the buffer, which may just have been emptied
        // in the middle of the array.
        if (i > 0) buffer += ',';
        append(buffer, i);
        if (buffer.size() >= kFlushAt) {
            std::fwrite(buffer.data(), 1, buffer.size(), stdout);
            buffer.clear();
        }
    }
    buffer += "]\n";
    std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    std::fflush(stdout);
}

void printEntries(const FileEntries &entries) {
    printJsonArray(entries.size(), [&entries](std::string &out, qsizetype i) {
        const FileEntry &entry = entries[i];
        out += "{\"name\":";
        appendJsonString(out, entry.name);
        out += ",\"path\":";
        appendJsonString(out, entry.path);
        out += entry.isDir ? ",\"isDir\":true,\"size\":" : ",\"isDir\":false,\"size\":";
        out += std::to_string(entry.size);
        out += ",\"modified\":";
        out += entry.modified ? std::to_string(entry.modified->toMSecsSinceEpoch()) : "null";
        out += '}';
    });
}

// Adds the text as a quoted JSON string straight to the output, without building a JSON value.
// Only quotes, backslashes and control characters are escaped; other characters stay as UTF-8.
void appendJsonString(std::string &out, const QString &text) {
    static const char kHex[] = "0123456789abcdef";
    const QByteArray bytes = text.toUtf8();
    out += '"';
    for (const char c : bytes) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes of non-ASCII characters, such as
                // 0xC3, would be negative there and be taken for control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xf];
                    out += kHex[c & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void printText(const QString &text) {
    // Empty text prints nothing, not even a line break.
    if (text.isEmpty()) return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace velomere::cli

using namespace velomere;

namespace {

// The exit code of a command stopped by Ctrl+C, as shells report a process ended by SIGINT.
constexpr int kInterruptedExit = 130;

void printUsage(FILE *to) {
    QString text = QStringLiteral(
        "usage: velomere-cli [--adb PATH] COMMAND ARGS...\n"
        "       velomere-cli --version\n\ncommands:\n");
    for (const cli::Command *command : cli::commands())
        text += QStringLiteral("  %1 %2\n").arg(command->name, command->usage);
    std::fputs(text.toUtf8().constData(), to);
}

// Runs one command line and gives the exit code: 0 or the command's own, 1 for an error, 2 for
// wrong usage, 130 for a stop. The arguments are taken by value because the coroutine outlives the
// call that starts it.
QCoro::Task<int> runCommand(QStringList arguments) {
    cli::Context context;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        // An --adb with no path after it fails this test and ends in the last branch, with the
        // usage text and code 2.
        if (option == QLatin1String("--adb") && !arguments.isEmpty()) {
            context.adbPath = arguments.takeFirst();
        } else if (option == QLatin1String("--help")) {
            printUsage(stdout);
            co_return 0;
        } else if (option == QLatin1String("--version")) {
            std::fputs("velomere-cli " VELOMERE_VERSION "\n", stdout);
            co_return 0;
        } else {
            printUsage(stderr);
            co_return 2;
        }
    }
    if (arguments.isEmpty()) {
        printUsage(stderr);
        co_return 2;
    }
    const QString name = arguments.takeFirst();
    // "--adb PATH" is accepted after the command name as well.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--adb")) {
            context.adbPath = arguments[i + 1];
            arguments.remove(i, 2);
            break;
        }
    }
    context.args = arguments;
    // Ctrl+C stops the command's work the way Cancel does in the window: its adb child is
    // killed and its partial copy removed before the command ends.
    Job job;
    // The token must be in the context before the command starts, since that is how its work
    // learns of a stop.
    context.stop = job.stopToken();
    platform::onInterrupt([&job] { job.requestStop(); });
    for (const cli::Command *command : cli::commands()) {
        if (command->name != name) continue;
        try {
            co_return co_await command->run(context);
        } catch (const CancelledException &) {
            std::fputs("Cancelled\n", stderr);
            co_return kInterruptedExit;
        } catch (const cli::UsageError &error) {
            std::fprintf(stderr, "%s: %s\nusage: velomere-cli %s %s\n", name.toUtf8().constData(),
                         error.message.toUtf8().constData(), name.toUtf8().constData(),
                         command->usage.toUtf8().constData());
            co_return 2;
        } catch (const std::exception &error) {
            // A stop may surface as another error, for instance from work that was cut short, so
            // the stop request decides and not the type of the exception.
            if (job.stopRequested()) {
                std::fputs("Cancelled\n", stderr);
                co_return kInterruptedExit;
            }
            std::fputs((errorText(error) + QLatin1Char('\n')).toUtf8().constData(), stderr);
            co_return 1;
        }
    }
    // Reached only when no name matched, since each way through a matching command returns.
    std::fprintf(stderr, "unknown command: %s\n", name.toUtf8().constData());
    printUsage(stderr);
    co_return 2;
}

}  // namespace

int main(int argc, char *argv[]) {
    platform::useBinaryStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velomere"));
    QCoreApplication::setApplicationName(QStringLiteral("Velomere"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    int exitCode = 0;
    QTimer::singleShot(0, [&] {
        QCoro::connect(runCommand(arguments), &app, [&](int code) {
            exitCode = code;
            QCoreApplication::exit(code);
        });
    });
    QCoreApplication::exec();
    return exitCode;
}
