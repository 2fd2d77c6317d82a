#include "support/companion_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUdpSocket>

#include <optional>
#include <utility>

#include "core/platform.h"

namespace velomere::test {

// m_dir is declared ahead of m_root, so it exists when the default folder is derived from it.
CompanionProcess::CompanionProcess(const QString &root, const QString &pin,
                                   const QStringList &extraArgs)
    : m_root(root.isEmpty() ? m_dir.filePath(QStringLiteral("storage")) : root),
      m_pin(pin),
      m_extraArgs(extraArgs) {
    QDir().mkpath(m_root);
}

CompanionProcess::~CompanionProcess() {
    stop();
}

quint16 testDiscoveryPort() {
    static const quint16 port = [] {
        // Below the ranges of ephemeral ports (32768 and up on Linux, 49152 and up elsewhere):
        // a port the system handed out would be free again once the probe closes, and any
        // socket on the machine bound to port 0 (a companion's beacon sender, an adb client)
        // could take it before the listener binds. Here only a socket asking for this very
        // number can. Probed as the listener binds it, on every IPv4 address.
        constexpr int kFirst = 20000;
        constexpr int kCount = 12000;
        const int start = int(QCoreApplication::applicationPid() % kCount);
        for (int i = 0; i < kCount; ++i) {
            const auto candidate = quint16(kFirst + (start + i) % kCount);
            QUdpSocket probe;
            if (probe.bind(QHostAddress::AnyIPv4, candidate)) return candidate;
        }
        qFatal("no free UDP port below the ephemeral ones");
    }();
    return port;
}

QString CompanionProcess::program() {
    return QStringLiteral(VELOMERE_COMPANION);
}

bool CompanionProcess::start() {
    QStringList args = {
        QStringLiteral("--root"),      m_root,
        QStringLiteral("--host"),      QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"),      QStringLiteral("0"),
        QStringLiteral("--pin"),       m_pin,
        QStringLiteral("--name"),      QStringLiteral("test"),
        QStringLiteral("--beacon-to"), QStringLiteral("127.0.0.1:%1").arg(testDiscoveryPort())};
    args += m_extraArgs;  // a later --host wins
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), args);
    if (!m_process.waitForStarted(10000)) return false;
    // The next line the server prints, trimmed; none when it printed none.
    auto nextLine = [this]() -> std::optional<QString> {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) return std::nullopt;
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    };
    const auto line = nextLine();
    static const QRegularExpression pattern(QStringLiteral("^serving https?://(\\S+):(\\d+) pin"));
    const auto match = pattern.match(line.value_or(QString()));
    if (!match.hasMatch()) return false;
    m_host = match.captured(1);
    m_port = match.captured(2).toInt();
    m_fingerprint.clear();
    m_verificationCode.clear();
    if (line->startsWith(QLatin1String("serving https"))) {
        // An encrypted server names its certificate next, then the code it shows for it.
        for (auto [prefix, field] : {std::pair{"certificate sha256 ", &m_fingerprint},
                                     std::pair{"verification code ", &m_verificationCode}}) {
            const auto next = nextLine();
            if (!next || !next->startsWith(QLatin1String(prefix))) return false;
            *field = next->mid(qsizetype(qstrlen(prefix)));
        }
    }
    return true;
}

void CompanionProcess::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    // On Windows terminate() posts WM_CLOSE to the program's windows, and a console program
    // has none: it would only ever end by the kill after the wait.
    if (velomere::platform::current() == velomere::platform::Os::Windows) return kill();
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void CompanionProcess::kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

QString CompanionProcess::address() const {
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

QString CompanionProcess::put(const QString &relativePath, const QByteArray &content) const {
    const QString path = QDir(m_root).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
    return path;
}

}  // namespace velomere::test
