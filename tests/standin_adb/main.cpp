// A stand-in for the adb tool in tests. It accepts the command lines the app runs and answers
// from a scenario file named by VELOMERE_ADB_SCENARIO (JSON):
//
//   {
//     "devices": ["SERIAL STATE product:... model:... ..."],   // rows of `devices -l`
//     "commands": [                                             // first match wins
//       {"args": ["-s", "S", "shell", "getprop", "ro.serialno"],  // exact argument list
//        "stdout": "H\n", "stderr": "", "exit": 0},
//       {"prefix": ["connect"], "stdout": "connected"},            // leading arguments only
//       {"args": [...], "responses": [{"exit": 1}, {"stdout": "ok"}]}  // one per call, last
//       repeats
//     ],
//     "log": "/path/calls.jsonl",  // every call's arguments appended as a JSON array line
//     "storage": "/path/folder",   // stands for "/sdcard" and "/storage/emulated/0"
//     "failTransfers": true,       // push and pull stop half-way with exit code 1
//     "failReason": "remote couldn't create file: Permission denied",  // what they then say
//     "failTransfersOf": "b.jpg",  // only the copies whose source path holds this fail
//     "transferStepDelayMs": 50,   // pause after each piece a push or pull copies
//     "wirelessPhones": [...]      // phones that pair and connect over Wi-Fi: wireless_phones.h
//   }
//
// An answer may also carry "delayMs" (wait that long first) and "storage": true (then answer
// from the storage folder, as if no entry had matched: "fail twice, then copy for real").
//
// With a storage folder, command lines no entry matches are answered from it: on the phone's
// shell `ls -la`, `ls -p1` (with -b too: escaped names), `stat -c %s`, the sizes of a tree
// (`find -H P -type f -exec stat -c '%s %n' {} +`), `mkdir -p`, `mv`,
// `rm -rf`, the tests `[ -e P ]` and `[ -L P ]` and `exit N` ("$?" the last status), joined by
// ";", "&&" and "||" (`tar` is not found: this phone has none, so copies take adb's way), and
// the copies `push` and `pull`, which print per-cent lines only when their output is a
// terminal, print their errors on standard output and push no empty folder, as adb does.
// A command line that nothing answers prints an error on stderr and exits with 1.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStringList>
#include <QThread>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

#include "phone_storage.h"
#include "wireless_phones.h"

namespace {

QJsonObject loadScenario() {
    const QString path = qEnvironmentVariable("VELOMERE_ADB_SCENARIO");
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList toStrings(const QJsonArray &array) {
    QStringList list;
    for (const auto &value : array) list.append(value.toString());
    return list;
}

void write(FILE *to, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void logCall(const QJsonObject &scenario, const QStringList &args) {
    const QString logPath = scenario.value(QLatin1String("log")).toString();
    if (logPath.isEmpty()) return;
    QLockFile lock(logPath + QStringLiteral(".lock"));
    lock.lock();
    QFile log(logPath);
    if (log.open(QIODevice::Append)) {
        log.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
        log.write("\n");
    }
}

// How many times the entry at `index` answered before, counted across processes.
int takeCallNumber(int index) {
    const QString scenarioPath = qEnvironmentVariable("VELOMERE_ADB_SCENARIO");
    const QString counterPath = scenarioPath + QStringLiteral(".calls.%1").arg(index);
    QLockFile lock(counterPath + QStringLiteral(".lock"));
    lock.lock();
    QFile counter(counterPath);
    int count = 0;
    if (counter.open(QIODevice::ReadOnly)) count = counter.readAll().trimmed().toInt();
    counter.close();
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(count + 1));
    return count;
}

int answer(const QJsonObject &response) {
    if (const int ms = response.value(QLatin1String("delayMs")).toInt(); ms > 0)
        QThread::msleep(ulong(ms));
    write(stdout, response.value(QLatin1String("stdout")).toString());
    write(stderr, response.value(QLatin1String("stderr")).toString());
    return response.value(QLatin1String("exit")).toInt(0);
}

bool matches(const QJsonObject &entry, const QStringList &args) {
    if (entry.contains(QLatin1String("args")))
        return toStrings(entry.value(QLatin1String("args")).toArray()) == args;
    if (entry.contains(QLatin1String("prefix"))) {
        const QStringList prefix = toStrings(entry.value(QLatin1String("prefix")).toArray());
        return args.mid(0, prefix.size()) == prefix;
    }
    return false;
}

int devices(const QJsonObject &scenario) {
    QString out = QStringLiteral("List of devices attached\n");
    for (const auto &row : scenario.value(QLatin1String("devices")).toArray())
        out += row.toString() + QLatin1Char('\n');
    for (const QString &row : standin::connectedRows(scenario)) out += row + QLatin1Char('\n');
    out += QLatin1Char('\n');
    write(stdout, out);
    return 0;
}

// The answer of the storage folder, or -1 when it has none.
int fromStorage(const QJsonObject &scenario, QStringList args) {
    // "pull -a" keeps times; the stand-in's copies keep them anyway.
    if (args.size() > 3 && args[2] == QLatin1String("pull") && args[3] == QLatin1String("-a"))
        args.removeAt(3);
    const QString root = scenario.value(QLatin1String("storage")).toString();
    if (root.isEmpty() || args.size() < 3 || args[0] != QLatin1String("-s")) return -1;
    standin::PhoneStorage storage(root);
    const QString &command = args[2];
    // exec-out runs its line through the phone's shell as well, with raw output.
    if (command == QLatin1String("shell") || command == QLatin1String("exec-out"))
        return storage.shell(args.mid(3));
    if (args.size() != 5) return -1;
    standin::TransferOptions options;
    const QString failOnly = scenario.value(QLatin1String("failTransfersOf")).toString();
    options.fail = scenario.value(QLatin1String("failTransfers")).toBool() &&
                   (failOnly.isEmpty() || args[3].contains(failOnly));
    options.stepDelayMs = scenario.value(QLatin1String("transferStepDelayMs")).toInt();
    if (const QString reason = scenario.value(QLatin1String("failReason")).toString();
        !reason.isEmpty())
        options.failReason = reason;
    if (command == QLatin1String("push")) return storage.push(args[3], args[4], options);
    if (command == QLatin1String("pull")) return storage.pull(args[3], args[4], options);
    return -1;
}

}  // namespace

int main(int argc, char *argv[]) {
#ifdef Q_OS_WIN
    // The real tool's output has bare line feeds on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const QJsonObject scenario = loadScenario();
    logCall(scenario, args);

    const QJsonArray commands = scenario.value(QLatin1String("commands")).toArray();
    for (int i = 0; i < commands.size(); ++i) {
        const QJsonObject entry = commands[i].toObject();
        if (!matches(entry, args)) continue;
        QJsonObject response = entry;
        if (entry.contains(QLatin1String("responses"))) {
            const QJsonArray responses = entry.value(QLatin1String("responses")).toArray();
            const int call = takeCallNumber(i);
            response = responses[qMin(call, int(responses.size()) - 1)].toObject();
        }
        if (!response.value(QLatin1String("storage")).toBool()) return answer(response);
        if (const int ms = response.value(QLatin1String("delayMs")).toInt(); ms > 0)
            QThread::msleep(ulong(ms));
        break;
    }
    if (args == QStringList{QStringLiteral("devices"), QStringLiteral("-l")})
        return devices(scenario);
    if (const auto code = standin::answerWireless(scenario, args)) return *code;
    if (const int code = fromStorage(scenario, args); code >= 0) return code;

    write(stderr, QStringLiteral("standin-adb: no scenario entry for: %1\n").arg(args.join(' ')));
    return 1;
}
