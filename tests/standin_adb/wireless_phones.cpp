/*
 * Answers the adb command lines that concern Wi-Fi phones, taking the phones from the scenario and
 * remembering between runs which were paired and connected. Each call of answerWireless takes a
 * lock, reads the saved state, matches the arguments against one command form after another, and
 * saves the state again if pair, connect or disconnect changed it. A result of none means that the
 * command was not answered here, which differs from an exit code of 1 for a refused one.
 * connectedRows later reads the same saved state to list the connected phones.
 */
#include "wireless_phones.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>

#include <cstdio>

namespace standin {

namespace {

// Flushes at once, so text sent to stdout and stderr leaves in the order of the calls.
void say(FILE *to, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

QJsonArray phones(const QJsonObject &scenario) {
    return scenario.value(QLatin1String("wirelessPhones")).toArray();
}

// A missing key or a value that is not a string gives an empty string, which the callers treat as
// "this phone has no such entry".
QString field(const QJsonValue &phone, const char *name) {
    return phone.toObject().value(QLatin1String(name)).toString();
}

// What was paired and connected, kept in a file beside the scenario.
struct State {
    QStringList paired;     // connect names
    QStringList connected;  // connect addresses
};

QString statePath() {
    return qEnvironmentVariable("VELOMERE_ADB_SCENARIO") + QStringLiteral(".wireless");
}

// A missing or unreadable file, or one that is not a JSON object, gives an empty state, so the
// first run needs no setup.
State readState() {
    State state;
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly)) return state;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (const auto &v : object.value(QLatin1String("paired")).toArray())
        state.paired.append(v.toString());
    for (const auto &v : object.value(QLatin1String("connected")).toArray())
        state.connected.append(v.toString());
    return state;
}

// Replaces the whole file, so pass a state that came from readState under the same lock, or the
// other entries are lost.
void writeState(const State &state) {
    QFile file(statePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const QJsonObject object{
        {QStringLiteral("paired"), QJsonArray::fromStringList(state.paired)},
        {QStringLiteral("connected"), QJsonArray::fromStringList(state.connected)}};
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Either source is enough: the scenario's own flag, or an earlier successful pair recorded under
// the connect name.
bool isPaired(const QJsonValue &phone, const State &state) {
    return phone.toObject().value(QLatin1String("paired")).toBool() ||
           state.paired.contains(field(phone, "connectName"));
}

// Returns the first match. An empty value matches nothing; otherwise it would equal the empty
// field of a phone that lacks the key.
std::optional<QJsonValue> phoneWhere(const QJsonObject &scenario, const char *key,
                                     const QString &value) {
    for (const auto &phone : phones(scenario)) {
        if (!value.isEmpty() && field(phone, key) == value) return phone;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> answerWireless(const QJsonObject &scenario, const QStringList &args) {
    if (!scenario.contains(QLatin1String("wirelessPhones"))) return std::nullopt;
    // Held until the function returns, so that two adb processes running together cannot both read
    // the old state and overwrite each other's change.
    QLockFile lock(statePath() + QStringLiteral(".lock"));
    lock.lock();
    State state = readState();
    if (args == QStringList{QStringLiteral("mdns"), QStringLiteral("check")}) {
        say(stdout, QStringLiteral("mdns daemon version [Openscreen discovery 0.0.0]\n"));
        return 0;
    }
    if (args == QStringList{QStringLiteral("mdns"), QStringLiteral("services")}) {
        QString out = QStringLiteral("List of discovered mdns services\n");
        for (const auto &phone : phones(scenario)) {
            if (!field(phone, "pairingName").isEmpty())
                out += QStringLiteral("%1\t_adb-tls-pairing._tcp\t%2\n")
                           .arg(field(phone, "pairingName"), field(phone, "pairingAddress"));
            if (!field(phone, "connectName").isEmpty())
                out += QStringLiteral("%1\t_adb-tls-connect._tcp\t%2\n")
                           .arg(field(phone, "connectName"), field(phone, "connectAddress"));
        }
        say(stdout, out);
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("pair")) {
        const auto phone = phoneWhere(scenario, "pairingAddress", args[1]);
        if (!phone || field(*phone, "pairingName").isEmpty()) {
            say(stderr, QStringLiteral("Failed: Unable to start pairing client.\n"));
            return 1;
        }
        if (field(*phone, "password") != args[2]) {
            say(stdout, QStringLiteral("Failed: Wrong password or connection was dropped.\n"));
            return 1;
        }
        // Stored by connect name, not by pairing address, because isPaired looks it up that way
        // when connect arrives with a different address.
        if (!state.paired.contains(field(*phone, "connectName")))
            state.paired.append(field(*phone, "connectName"));
        writeState(state);
        say(stdout, QStringLiteral("Successfully paired to %1 [guid=%2]\n")
                        .arg(args[1], field(*phone, "connectName")));
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("connect")) {
        const auto phone = phoneWhere(scenario, "connectAddress", args[1]);
        if (!phone) return std::nullopt;
        if (!isPaired(*phone, state)) {
            say(stdout, QStringLiteral("failed to connect to %1\n").arg(args[1]));
            return 1;
        }
        // Connecting twice keeps one entry, so connectedRows gives one row per address.
        if (!state.connected.contains(args[1])) state.connected.append(args[1]);
        writeState(state);
        say(stdout, QStringLiteral("connected to %1\n").arg(args[1]));
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("disconnect")) {
        // removeAll returns how many entries went; zero means the address was not connected here,
        // so the command is left unanswered and nothing is written.
        if (!state.connected.removeAll(args[1])) return std::nullopt;
        writeState(state);
        say(stdout, QStringLiteral("disconnected %1\n").arg(args[1]));
        return 0;
    }
    if (args.size() == 5 && args[0] == QLatin1String("-s") && args[2] == QLatin1String("shell") &&
        args[3] == QLatin1String("getprop") && args[4] == QLatin1String("ro.serialno") &&
        state.connected.contains(args[1])) {
        const auto phone = phoneWhere(scenario, "connectAddress", args[1]);
        if (!phone) return std::nullopt;
        say(stdout, field(*phone, "hardwareId") + QLatin1Char('\n'));
        return 0;
    }
    return std::nullopt;
}

QStringList connectedRows(const QJsonObject &scenario) {
    QStringList rows;
    if (!scenario.contains(QLatin1String("wirelessPhones"))) return rows;
    const State state = readState();
    // Raised before use: the first listed phone gets 41, the next 42. A skipped address uses up no
    // number.
    int transport = 40;
    for (const QString &address : state.connected) {
        const auto phone = phoneWhere(scenario, "connectAddress", address);
        // The saved state can name an address that the scenario does not list.
        if (!phone) continue;
        rows.append(QStringLiteral("%1 device product:%2 model:%2 device:%2 transport_id:%3")
                        .arg(address, field(*phone, "model"), QString::number(++transport)));
    }
    return rows;
}

}  // namespace standin
