/*
 * Runs a simulated phone and an adb server of its own as child processes, and drives the real adb
 * client against them. start() brings up the simulator, reads the serial from its first line and
 * then starts the server on a probed port; connect() comes after it, since it needs both serial
 * and port. The adb runs made here go through adb(), whose environment names that port. A failing
 * step leaves its reason in m_error and answers false. Waits for the child processes have no time
 * limit.
 */
#include "support/simulated_phone.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace velomere::test {

namespace {

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

}  // namespace

SimulatedPhone::SimulatedPhone(QStringList options) : m_options(std::move(options)) {}

SimulatedPhone::~SimulatedPhone() {
    if (m_serverStarted) {
        // An adb client the test left running (a device-list build still in flight) starts the
        // server again if it asks after the stop: stop it until its port stays closed.
        for (int round = 0; round < 5; ++round) {
            adb({"kill-server"});
            QThread::msleep(300);
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_serverPort);
            // Nothing accepts on the port any more, so the remaining rounds are not needed.
            if (!probe.waitForConnected(1000)) break;
        }
    }
    if (m_simulator.state() != QProcess::NotRunning) {
        m_simulator.terminate();
        m_simulator.waitForFinished(-1);
    }
}

QString SimulatedPhone::program() {
    return QStringLiteral(VELOMERE_PHONE_SIM);
}

bool SimulatedPhone::start() {
    if (!startSimulator()) return false;
    m_serverPort = freeLoopbackPort();
    const Run server = adb({"start-server"});
    // Set before the exit code is looked at, so the destructor also sends a stop after a start
    // that reported failure.
    m_serverStarted = true;
    if (server.exitCode != 0) {
        m_error = "the adb server did not start: " + QString::fromLocal8Bit(server.err);
        return false;
    }
    return true;
}

// The adb server keeps running on its port. startSimulator() replaces m_serial, so connect()
// already uses the new address. The old simulator must have ended, as one QProcess runs one
// program at a time.
bool SimulatedPhone::comeBack() {
    return startSimulator() && connect();
}

bool SimulatedPhone::startSimulator() {
    if (!m_storage.isValid()) {
        m_error = "no temporary folder for the storage";
        return false;
    }
    // Kept apart so that the first line of standard output is the address alone, and standard
    // error can explain a failed start.
    m_simulator.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (m_scratch.isValid()) environment.insert("TMPDIR", m_scratch.path());
    m_simulator.setProcessEnvironment(environment);
    m_simulator.start(program(),
                      QStringList{"--storage", m_storage.path(), "--adb-port", "0"} + m_options);
    // The first line names the address it listens on.
    while (!m_simulator.canReadLine()) {
        // Without a time limit, this fails once the simulator has ended without printing a whole
        // line.
        if (!m_simulator.waitForReadyRead(-1)) {
            m_error = "the simulator did not start: " +
                      QString::fromLocal8Bit(m_simulator.readAllStandardError());
            return false;
        }
    }
    const QString first = QString::fromUtf8(m_simulator.readLine()).trimmed();
    if (!first.startsWith("adb ")) {
        m_error = "unexpected first line of the simulator: " + first;
        return false;
    }
    m_serial = first.mid(4);
    return true;
}

bool SimulatedPhone::connect() {
    const Run connected = adb({"connect", m_serial});
    m_connectAnswer = QString::fromLocal8Bit(connected.out + connected.err).trimmed();
    if (connected.exitCode != 0) {
        m_error = "adb connect failed: " + m_connectAnswer;
        return false;
    }
    // Such a phone never comes online, so wait-for-device would block for good.
    if (m_options.contains("--unauthorized")) return true;
    // connect returns once the socket is open; the handshake may still be running.
    const Run online = adbOnPhone({"wait-for-device"});
    if (online.exitCode != 0) {
        m_error = "the phone did not come online: " + QString::fromLocal8Bit(online.err);
        return false;
    }
    return true;
}

void SimulatedPhone::kill() {
    if (m_simulator.state() == QProcess::NotRunning) return;
    m_simulator.kill();
    // Waits until the process is gone, so that comeBack() can start it again.
    m_simulator.waitForFinished(-1);
}

qint64 SimulatedPhone::serverProcessId() const {
    // The client starts its server as "adb -L tcp:PORT fork-server server ...".
    const QByteArray listening = "tcp:" + QByteArray::number(m_serverPort);
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile file("/proc/" + pid + "/cmdline");
        if (!file.open(QIODevice::ReadOnly)) continue;
        // The kernel ends each argument with a zero byte. For port 41234 the words to find are
        // "-L" followed directly by "tcp:41234"; value() gives an empty word when "-L" comes last.
        const QList<QByteArray> words = file.readAll().split('\0');
        const qsizetype flag = words.indexOf("-L");
        if (words.contains("fork-server") && flag >= 0 && words.value(flag + 1) == listening)
            return pid.toLongLong();
    }
    return 0;
}

QProcessEnvironment SimulatedPhone::adbEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ANDROID_ADB_SERVER_PORT", QString::number(m_serverPort));
    environment.insert("ADB_EMU", "0");
    return environment;
}

AdbServerEnvironment::AdbServerEnvironment(const SimulatedPhone &phone) {
    const QProcessEnvironment wanted = phone.adbEnvironment();
    for (const char *name : {"ANDROID_ADB_SERVER_PORT", "ADB_EMU"}) {
        // qgetenv() is empty both for an unset variable and for an empty one, so wasSet keeps the
        // two apart for the destructor.
        m_saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, wanted.value(name).toLocal8Bit());
    }
}

AdbServerEnvironment::~AdbServerEnvironment() {
    for (const Saved &saved : std::as_const(m_saved)) {
        if (saved.wasSet)
            qputenv(saved.name, saved.value);
        else
            qunsetenv(saved.name);
    }
}

// An exit code of -1 means that adb did not start or did not end normally. The input is queued at
// once, and the write channel closes after it is written, so adb sees the end of its input.
SimulatedPhone::Run SimulatedPhone::adb(const QStringList &arguments,
                                        const QByteArray &input) const {
    QProcess process;
    process.setProcessEnvironment(adbEnvironment());
    process.start("adb", arguments);
    process.write(input);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForStarted(-1)) return run;
    process.waitForFinished(-1);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

SimulatedPhone::Run SimulatedPhone::adbOnPhone(const QStringList &arguments,
                                               const QByteArray &input) const {
    return adb(QStringList{"-s", m_serial} + arguments, input);
}

QString shellQuoted(const QString &text) {
    QString quoted = text;
    // "it's" becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

QString writeCountingAdb(const QString &folder, const QString &adb) {
    const QString path = folder + "/adb";
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return {};
    // Both markers are filled in one pass, so a "%2" in the folder's name stays as it is. The log
    // joins the arguments with spaces, while "$@" hands them on as separate words. exec puts adb
    // in the shell's place, with the same process id and exit code.
    script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >>%1\nexec %2 \"$@\"\n")
                     .arg(shellQuoted(folder + "/log"), adb)
                     .toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

}  // namespace velomere::test
