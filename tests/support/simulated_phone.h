// A simulated phone (velomere-phone-sim) on loopback with an adb server of its own, for
// end-to-end tests with the real adb client. Every instance takes free ports, so a test never
// meets the user's adb server (5037) or another test's; the destructor stops both.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velomere::test {

class SimulatedPhone {
public:
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // `options` go to the simulator after its storage and port (for example "--model", "X").
    explicit SimulatedPhone(QStringList options = {});
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone &) = delete;
    SimulatedPhone &operator=(const SimulatedPhone &) = delete;

    static QString program();

    // Starts the simulator on an empty storage folder and an adb server on a free port.
    // False, with the reason in error(), when either does not come up.
    bool start();
    // `adb connect` to the simulator and, unless it was told to refuse the key, waits until
    // adb lists it as a device. The answer of connect stays in connectAnswer().
    bool connect();

    // The phone's adb serial, "127.0.0.1:PORT".
    QString serial() const { return m_serial; }
    // The host folder that the phone shows as "/sdcard".
    QString storage() const { return m_storage.path(); }
    QString error() const { return m_error; }
    QString connectAnswer() const { return m_connectAnswer; }
    // The port of this instance's adb server.
    quint16 serverPort() const { return m_serverPort; }
    // The environment for any adb the test starts: it names this instance's server port, and
    // keeps a server it starts from taking whatever listens on 5555-5585 for an emulator.
    QProcessEnvironment adbEnvironment() const;

    // Ends the simulator at once (SIGKILL), as a phone that lost power: its connections drop
    // and whatever it was writing stays as it was.
    void kill();
    // After kill: starts the simulator again on the same storage, as the phone coming back
    // under a new address (a new serial, the same hardware id), and connects to it.
    bool comeBack();
    // The process id of this instance's adb server, found by its listening port in the
    // command lines under /proc; 0 when none runs.
    qint64 serverProcessId() const;

    // Runs adb with `arguments` to its end, without a time limit, with `input` as its whole
    // standard input.
    Run adb(const QStringList &arguments, const QByteArray &input = {}) const;
    // Runs "adb -s SERIAL" followed by `arguments`.
    Run adbOnPhone(const QStringList &arguments, const QByteArray &input = {}) const;

private:
    bool startSimulator();

    QStringList m_options;
    QTemporaryDir m_storage;
    // The simulator's TMPDIR: what it keeps there goes with this folder even when it was killed.
    QTemporaryDir m_scratch;
    QProcess m_simulator;
    quint16 m_serverPort = 0;
    QString m_serial;
    QString m_error;
    QString m_connectAnswer;
    bool m_serverStarted = false;
};

// Points every adb that the test process itself starts (the children of the services under
// test) at the phone's adb server while it lives, and restores the environment after.
class AdbServerEnvironment {
public:
    explicit AdbServerEnvironment(const SimulatedPhone &phone);
    ~AdbServerEnvironment();
    AdbServerEnvironment(const AdbServerEnvironment &) = delete;
    AdbServerEnvironment &operator=(const AdbServerEnvironment &) = delete;

private:
    struct Saved {
        const char *name;
        bool wasSet;
        QByteArray value;
    };
    QList<Saved> m_saved;
};

// Writes `folder`/adb, a program that notes its arguments, one run a line, in `folder`/log and
// then runs the adb at `adb` with them: the adb runs of the code under test, seen from outside.
// Empty when it cannot be written.
QString writeCountingAdb(const QString &folder, const QString &adb);

// The word for the phone's shell that holds `text` exactly: single quotes, with each single
// quote inside written as '\''.
QString shellQuoted(const QString &text);

}  // namespace velomere::test
