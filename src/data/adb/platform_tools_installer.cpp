/*
 * Streams a zip over HTTP into a temporary file in the data folder, unpacks it beside that file
 * and answers the path of the adb program. The reply is judged only after its body has been pumped
 * to disk, and unpacking starts only once status and transfer are both good. Failures leave as
 * exceptions whose type tells disk, network and HTTP status apart.
 */
#include "data/adb/platform_tools_installer.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>

#include <exception>
#include <memory>

#include "core/async.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "data/fs/zip_unpack.h"
#include "data/net/reply_pump.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere {

namespace {

// How much of the download may wait in memory for the disk; the network waits beyond that.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

}  // namespace

PlatformToolsInstaller::PlatformToolsInstaller(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

QString PlatformToolsInstaller::defaultBaseUrl() {
    return QStringLiteral("https://" VELOMERE_PLATFORM_TOOLS_HOST);
}

QString PlatformToolsInstaller::archiveName(platform::Os os) {
    return QStringLiteral("platform-tools-latest") + QLatin1Char('-') +
           platform::platformToolsWord(os) + QStringLiteral(".zip");
}

QCoro::Task<QString> PlatformToolsInstaller::install(std::function<void(double)> onProgress) {
    const QString targetDir = appDataDir();
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(m_baseUrl + QStringLiteral("/android/repository/") + archiveName()));
    // The announced length must be the length received: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    // Declared after the manager so that it is destroyed first: the manager owns its replies as
    // children and would otherwise delete this one before the pointer does.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    reply->setReadBufferSize(kReadBuffer);

    // The archive waits on disk in the data folder until it is unpacked, not in memory.
    QTemporaryFile archive(QDir(targetDir).filePath(QStringLiteral("platform-tools-XXXXXX.zip")));
    // Runs for each piece and once more after the pump; the isOpen test makes repeats harmless.
    // The error carries the template because a file that failed to open has no final name yet.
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
        // A missing length header reads as 0 and reports -1, which also avoids dividing by zero.
        // With 3,000,000 of 12,000,000 bytes received, the callback gets 0.25.
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (onProgress) onProgress(length < 1 ? -1.0 : double(received) / double(length));
    };
    auto pumping = pumpReplyBody(reply.get(), write);
    co_await std::move(pumping);

    // The order matters: no status means no HTTP answer came at all. Qt also sets an error for
    // statuses such as 404, so the status is tested before error(), which then catches a 200 whose
    // transfer broke off.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkException(NetworkException::Kind::Socket, reply->errorString());
    if (status.toInt() != 200)
        throw Exception(QStringLiteral("Download failed: HTTP ") + QString::number(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw NetworkException(NetworkException::Kind::Protocol, reply->errorString());
    // From here the pointer held by `write` dangles, so it must not be called again.
    reply.reset();

    openArchive();  // an empty answer still reaches the archive reader, which refuses it
    // Pushes buffered bytes to disk, since the unpacker opens the archive by name and would miss
    // them.
    if (!archive.flush())
        throw FileSystemException(
            QStringLiteral("Cannot write to file (%1)").arg(archive.errorString()),
            archive.fileName());
    const QString archivePath = archive.fileName();
    // Captures copies of both paths. The temporary file itself stays in this coroutine, so it is
    // removed only after the awaited unpacking has ended.
    auto unpack = [archivePath, targetDir] { return extract(archivePath, targetDir); };
    co_return co_await runInBackground(std::move(unpack));
}

QString PlatformToolsInstaller::extract(const QString &archivePath, const QString &targetDir) {
    unpackZip(archivePath, targetDir, QStringLiteral("Platform tools"));
    const QString adb = QDir::toNativeSeparators(targetDir + QStringLiteral("/platform-tools/") +
                                                 platform::adbExecutableName());
    if constexpr (platform::current() != platform::Os::Windows) {
        QFile program(adb);
        // Execute bits are added to the present ones, so 0644 becomes 0755. A missing program is
        // no error here; its path is still returned.
        const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                                    QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (program.exists() && !program.setPermissions(program.permissions() | executable))
            throw FileSystemException(QStringLiteral("Cannot make the program executable (%1)")
                                          .arg(program.errorString()),
                                      adb);
    }
    return adb;
}

}  // namespace velomere
