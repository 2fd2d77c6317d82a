// velomere-companion run for a test: serves a folder on 127.0.0.1 with a port of its own and
// sends its beacon to loopback only, to the discovery port of this test process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velomere::test {

// The UDP port this test process listens on for beacons: a free one, chosen once, so that two
// test runs on one machine (or a phone app nearby) never hear each other.
quint16 testDiscoveryPort();

class CompanionProcess {
public:
    // Serves `root` (a fresh temporary folder when empty) with `pin`; `extraArgs` go last
    // (for example "--host", "127.0.0.9" for a server with an address of its own).
    explicit CompanionProcess(const QString &root = QString(),
                              const QString &pin = QStringLiteral("1234"),
                              const QStringList &extraArgs = {});
    ~CompanionProcess();

    static QString program();

    // Starts the server and reads its address; false when it did not come up.
    bool start();
    void stop();
    // Ends the server at once, as a crash or a killed phone app would; start() may follow.
    void kill();
    qint64 processId() const { return m_process.processId(); }

    QString root() const { return m_root; }
    QString pin() const { return m_pin; }
    int port() const { return m_port; }
    // "host:port", as a user types it.
    QString address() const;
    // The certificate's SHA-256 (hex) of a server started with "--tls"; empty otherwise.
    QString fingerprint() const { return m_fingerprint; }
    // The verification code it printed for that certificate.
    QString verificationCode() const { return m_verificationCode; }

    // Writes a file below the served folder (parents created) and answers its path.
    QString put(const QString &relativePath, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_pin;
    QStringList m_extraArgs;
    QString m_host;
    int m_port = 0;
    QString m_fingerprint;
    QString m_verificationCode;
    QProcess m_process;
};

}  // namespace velomere::test
