#include "data/adb/platform_tools_installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>

#include <exception>
#include <memory>

#include "core/async.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/fs/zip_unpack.h"
#include "data/net/reply_pump.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere {

namespace {

// How much of the download may wait in memory for the disk; the network waits beyond that.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

// The one network manager of the installs, the application's child. A manager of each install
// would end its HTTP thread as the install returns: after the abort of a stop, inside the
// unwinding of the stop's exception, which crashed under Wine (the unwinding came back with a
// register of the caller's frame zeroed).
QNetworkAccessManager &downloads() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

}  // namespace

PlatformToolsInstaller::PlatformToolsInstaller(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

QString PlatformToolsInstaller::defaultBaseUrl() {
    return QStringLiteral("https://" VELOMERE_PLATFORM_TOOLS_HOST);
}

QString PlatformToolsInstaller::archiveName(platform::Os os) {
    return QStringLiteral("platform-tools-latest") + QLatin1Char('-') +
           platform::platformToolsWord(os) + QStringLiteral(".zip");
}

QCoro::Task<QString> PlatformToolsInstaller::install(std::function<void(double)> onProgress,
                                                     std::stop_token stop,
                                                     std::function<void(qint64, qint64)> onBytes) {
    throwIfStopped(stop);
    const QString targetDir = appDataDir();
    QNetworkRequest request(
        QUrl(m_baseUrl + QStringLiteral("/android/repository/") + archiveName()));
    // The announced length must be the length received: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    // Let go from the event loop: Qt may still be using it when this returns.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(downloads().get(request));
    reply->setReadBufferSize(kReadBuffer);
    // Aborted from the event loop, never inside the call that requested the stop.
    const std::stop_callback onStop(stop, [aborting = QPointer<QNetworkReply>(reply.get())] {
        if (!aborting) return;
        QMetaObject::invokeMethod(
            aborting.data(),
            [aborting] {
                if (aborting) aborting->abort();
            },
            Qt::QueuedConnection);
    });

    // The archive waits on disk in the data folder until it is unpacked, not in memory.
    QTemporaryFile archive(QDir(targetDir).filePath(QStringLiteral("platform-tools-XXXXXX.zip")));
    auto openArchive = [&archive] {
        if (!archive.isOpen() && !archive.open())
            throw FileSystemException(
                QStringLiteral("Cannot create file (%1)").arg(archive.errorString()),
                archive.fileTemplate());
    };
    qint64 received = 0;
    auto write = [&, raw = reply.get()](const char *data, qint64 size) {
        openArchive();
        if (archive.write(data, size) != size)
            throw FileSystemException(
                QStringLiteral("Cannot write to file (%1)").arg(archive.errorString()),
                archive.fileName());
        received += size;
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (onProgress) onProgress(length < 1 ? -1.0 : double(received) / double(length));
        if (onBytes) onBytes(received, length < 1 ? -1 : length);
    };
    auto pumping = pumpReplyBody(reply.get(), write);
    co_await std::move(pumping);
    throwIfStopped(stop);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkException(NetworkException::Kind::Socket, reply->errorString());
    if (status.toInt() != 200)
        throw Exception(QStringLiteral("Download failed: HTTP ") + QString::number(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw NetworkException(NetworkException::Kind::Protocol, reply->errorString());
    reply.reset();

    openArchive();  // an empty answer still reaches the archive reader, which refuses it
    if (!archive.flush())
        throw FileSystemException(
            QStringLiteral("Cannot write to file (%1)").arg(archive.errorString()),
            archive.fileName());
    const QString archivePath = archive.fileName();
    auto unpack = [archivePath, targetDir, stop] { return extract(archivePath, targetDir, stop); };
    co_return co_await runLongInBackground(std::move(unpack));
}

namespace {

// A hidden folder of its own below `dir` whose name begins with `prefix`.
QString makeHiddenFolder(const QString &dir, const QString &prefix) {
    QTemporaryDir made(QDir(dir).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!made.isValid())
        throw FileSystemException(
            QStringLiteral("Cannot create folder (%1)").arg(made.errorString()), dir);
    made.setAutoRemove(false);
    return made.path();
}

// Puts each item of `unpacked` in place of the item of its name in `targetDir`: the one there
// first waits in `aside`, and comes back should its successor not move in, so that each item
// (the archive holds one: "platform-tools") is either the old one or the new one, never a mix.
void putInPlace(const QString &unpacked, const QString &targetDir, const QString &aside) {
    QDir dir;
    const QStringList names =
        QDir(unpacked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString target = QDir(targetDir).filePath(name);
        const QString old = QDir(aside).filePath(name);
        const bool stood = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
        if (stood && !dir.rename(target, old))
            throw FileSystemException(
                QStringLiteral("Cannot replace the platform tools: %1 is in use (an adb of them "
                               "may still run; stop it with \"adb kill-server\" and try again)")
                    .arg(QDir::toNativeSeparators(target)),
                target);
        if (!dir.rename(QDir(unpacked).filePath(name), target)) {
            if (stood) dir.rename(old, target);
            throw FileSystemException(QStringLiteral("Cannot move the new platform tools in place"),
                                      target);
        }
    }
}

}  // namespace

QString PlatformToolsInstaller::extract(const QString &archivePath, const QString &targetDir,
                                        std::stop_token stop) {
    const QString prefix = QLatin1String(kHiddenPrefix);
    // What an earlier run left when the process ended before it could clean up (quitting
    // does not wait for the disk beyond its bound) goes first.
    for (const QString &left : QDir(targetDir).entryList(
             {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(QDir(targetDir).filePath(left)).removeRecursively();
    const QString unpacked = makeHiddenFolder(targetDir, prefix);
    const QString aside = QDir(targetDir).filePath(
        prefix + QStringLiteral("old-") + QFileInfo(unpacked).fileName().mid(prefix.size()));
    // Whatever happens, neither hidden folder stays.
    const auto cleanUp = qScopeGuard([&] {
        QDir(unpacked).removeRecursively();
        QDir(aside).removeRecursively();
    });
    unpackZip(archivePath, unpacked, QStringLiteral("Platform tools"), stop);
    const QString adbInside =
        unpacked + QStringLiteral("/platform-tools/") + platform::adbExecutableName();
    if constexpr (platform::current() != platform::Os::Windows) {
        QFile program(adbInside);
        const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                                    QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (program.exists() && !program.setPermissions(program.permissions() | executable))
            throw FileSystemException(QStringLiteral("Cannot make the program executable (%1)")
                                          .arg(program.errorString()),
                                      adbInside);
    }
    throwIfStopped(stop);
    if (!QDir().mkpath(aside))
        throw FileSystemException(QStringLiteral("Cannot create folder"), aside);
    putInPlace(unpacked, targetDir, aside);
    return QDir::toNativeSeparators(targetDir + QStringLiteral("/platform-tools/") +
                                    platform::adbExecutableName());
}

}  // namespace velomere
