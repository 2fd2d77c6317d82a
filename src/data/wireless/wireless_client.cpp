#include "data/wireless/wireless_client.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "core/async.h"
#include "core/certificate_pin.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/replacing_file.h"
#include "data/adb/push_parts.h"
#include "data/fs/host_path.h"
#include "data/fs/native_path.h"
#include "data/fs/zip_unpack.h"
#include "data/net/reply_pump.h"
#include "data/wireless/companion_answers.h"
#include "data/wireless/encrypted_get.h"
#include "data/wireless/raw_upload.h"
#include "data/wireless/zip_stream.h"

namespace velomere {

namespace {

// How much of an answer may wait in memory for the disk; the network waits beyond that.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

int statusOf(QNetworkReply *reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Raises NetworkException when the exchange itself broke; an answer with any status is not a
// network failure.
void throwIfBroken(QNetworkReply *reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) return;
    const bool socketLevel = error < QNetworkReply::ContentAccessDenied;  // connection, proxy
    if (socketLevel) throw NetworkException(NetworkException::Kind::Socket, reply->errorString());
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!answered || error == QNetworkReply::ProtocolFailure ||
        error == QNetworkReply::ProtocolUnknownError)
        throw NetworkException(NetworkException::Kind::Protocol, reply->errorString());
}

// The size the answer announces for its body, or -1.
qint64 announcedLength(QNetworkReply *reply) {
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

Exception statusFailure(const QString &what, int status) {
    return Exception(QStringLiteral("%1 failed: HTTP %2").arg(what).arg(status));
}

// Raises when a body ended before the length its answer announced (-1: none announced).
void throwIfShort(qint64 passed, qint64 announced) {
    if (announced >= 0 && passed != announced)
        throw NetworkException(
            NetworkException::Kind::Socket,
            QStringLiteral("Connection closed: the answer ended after %1 of %2 bytes")
                .arg(passed)
                .arg(announced));
}

// Hands one piece of a folder's archive to its unpacker on the long-work pool.
QCoro::Task<> feedOnWorker(std::shared_ptr<ZipStreamUnpacker> unpacker, QByteArray piece,
                           std::stop_token stop) {
    auto feed = [unpacker, piece, stop] { unpacker->feed(piece.constData(), piece.size(), stop); };
    co_await runLongInBackground(std::move(feed));
}

}  // namespace

QString companionBaseUrl(const QString &address, bool encrypted) {
    const QString trimmed = address.trimmed();
    if (trimmed.startsWith(QLatin1String("http"))) return trimmed;
    return (encrypted ? QStringLiteral("https://") : QStringLiteral("http://")) + trimmed;
}

WirelessClient::WirelessClient(QString baseUrl, QString pin, QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_baseUrl(std::move(baseUrl)),
      m_pin(pin.trimmed().toUtf8()) {
    // The phone is on the local network: no proxy, and no redirect is ever followed.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setTransferTimeout(0);
    // A null value would drop the header; an empty PIN is sent as an empty header.
    if (m_pin.isNull()) m_pin = QByteArray("", 0);
}

WirelessClient::~WirelessClient() {
    // The last owner may be a coroutine that a reply's own signal has just resumed, so the
    // manager and its replies go from the event loop, never while that reply is still running.
    m_network->setParent(nullptr);
    m_network->deleteLater();
}

QByteArray WirelessClient::encodeQuery(const Query &query) {
    static const char kHex[] = "0123456789ABCDEF";
    auto encode = [](const QString &text, QByteArray &out) {
        for (const char c : text.toUtf8()) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                u == '-' || u == '.' || u == '_' || u == '~') {
                out += c;
            } else if (u == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[u >> 4];
                out += kHex[u & 0xF];
            }
        }
    };
    QByteArray out;
    for (const auto &[name, value] : query) {
        if (!out.isEmpty()) out += '&';
        encode(name, out);
        if (!value.isEmpty()) {
            out += '=';
            encode(value, out);
        }
    }
    return out;
}

void WirelessClient::pinCertificate(const QString &fingerprint) {
    m_fingerprint = normalizedFingerprint(fingerprint);
}

bool WirelessClient::accepts(const QByteArray &der) {
    const QString refusal = certificateRefusalText(m_fingerprint, der);
    if (refusal.isEmpty()) return true;
    m_refusal = refusal;
    return false;
}

void WirelessClient::guard(QNetworkReply *reply) {
    if (!isEncrypted()) return;
    // A self-signed certificate fails Qt's own checks (no authority, and it names no address);
    // those two failures, and only they, are let pass, and only for the pinned certificate.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, reply](const auto &errors) {
        const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
        if (accepts(peer.toDer()) && onlySelfSignedFailures(errors)) reply->ignoreSslErrors(errors);
    });
    // Emitted after the handshake and before any byte of the request: a certificate that some
    // authority vouches for is still not the phone's unless it is the pinned one.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [this, reply] {
        if (!accepts(reply->sslConfiguration().peerCertificate().toDer())) reply->abort();
    });
}

QNetworkRequest WirelessClient::request(const QString &endpoint, const Query &query,
                                        int timeoutMs) const {
    QUrl url = QUrl::fromEncoded(m_baseUrl.toUtf8() + endpoint.toUtf8() + '?' + encodeQuery(query),
                                 QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("x-pin", m_pin);
    // No compression: on a local network the phone's time to compress (a large listing took
    // seconds before its first byte) costs more than the bytes it saves, and photos and videos
    // do not shrink anyway.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(timeoutMs > 0                 ? timeoutMs
                               : timeoutMs == kStallOwnWaits ? 0
                                                             : m_stallTimeoutMs);
    return request;
}

void WirelessClient::ensureOpen() const {
    if (m_closed)
        throw NetworkException(NetworkException::Kind::Socket,
                               QStringLiteral("Connection closed: the client was closed"));
}

WirelessClient::Reply WirelessClient::get(const QString &endpoint, const Query &query,
                                          int timeoutMs) {
    ensureOpen();
    Reply reply(m_network->get(request(endpoint, query, timeoutMs)));
    guard(reply.get());
    reply->setReadBufferSize(kReadBuffer);
    return reply;
}

QCoro::Task<int> WirelessClient::receive(QNetworkReply *reply,
                                         std::function<void(const char *, qint64)> sink,
                                         std::stop_token stop,
                                         std::function<QCoro::Task<>(QByteArray)> paced) {
    throwIfStopped(stop);
    // Aborted from the event loop, so that the waiting coroutine never resumes inside the call
    // that requested the stop.
    const std::stop_callback onStop(stop, [reply] {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    const bool hadSink = sink || paced;
    qint64 passed = 0;  // body bytes handed to the sink
    if (paced) {
        auto pumping = pumpReplyBodyPaced(reply, std::move(paced), m_stallTimeoutMs);
        passed = co_await std::move(pumping);
    } else if (sink) {
        auto pumping = pumpReplyBody(reply, std::move(sink));
        passed = co_await std::move(pumping);
    } else {
        auto finishing = replyFinished(reply);
        co_await std::move(finishing);
    }
    throwIfStopped(stop);
    if (!m_refusal.isEmpty() && reply->error() != QNetworkReply::NoError)
        throw NetworkException(NetworkException::Kind::Protocol, m_refusal);
    // Qt cancels a request that made no progress within its limit; close() cancels too.
    if (reply->error() == QNetworkReply::OperationCanceledError && !m_closed)
        throw NetworkException(NetworkException::Kind::Socket,
                               QStringLiteral("The phone did not answer for %1 s")
                                   .arg(double(reply->request().transferTimeout()) / 1000.0));
    throwIfBroken(reply);
    // Qt may end an answer whose connection closed early as if it were complete, or send the
    // request again on a new connection and append that answer; neither is the file.
    const int status = statusOf(reply);
    if (hadSink && (status == 200 || status == 206)) throwIfShort(passed, announcedLength(reply));
    co_return statusOf(reply);
}

QCoro::Task<bool> WirelessClient::ping() {
    const auto keep = weak_from_this().lock();
    try {
        Reply reply = get(QStringLiteral("/ping"), {}, m_pingTimeoutMs);
        co_return co_await receive(reply.get()) == 200;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<FileEntries> WirelessClient::list(QString path) {
    const auto keep = weak_from_this().lock();
    // Reading a piece may hold the next one up: only the waits for the phone count toward the
    // stall limit.
    Reply reply = get(QStringLiteral("/list"), {{QStringLiteral("path"), path}}, kStallOwnWaits);
    // Read as it arrives, each piece on a worker once the last one was read: the body is never
    // held whole, and a listing larger than the reply's read buffer does not stall.
    auto reader = std::make_shared<CompanionListingReader>();
    qint64 received = 0;
    const qint64 limit = m_maxListingBytes;
    auto read = [&received, limit, reader, raw = reply.get()](QByteArray piece) {
        // An answer that announces more than the limit fails before anything is read.
        const qint64 announced = announcedLength(raw);
        if (announced > limit || piece.size() > limit - received)
            throw Exception(QStringLiteral("list: the listing is larger than %1 (%2 bytes), the "
                                           "most this computer takes for one folder")
                                .arg(humanBytes(limit))
                                .arg(limit));
        received += piece.size();
        return feedInBackground(reader, std::move(piece));
    };
    const int status = co_await receive(reply.get(), {}, {}, read);
    if (status != 200) throw statusFailure(QStringLiteral("list"), status);
    reply.reset();
    // A named function object: GCC 12 destroys a lambda temporary inside co_await twice.
    auto finish = [reader] { return reader->finish(); };
    co_return co_await runInBackground(std::move(finish));
}

QCoro::Task<QByteArray> WirelessClient::readHead(QString phonePath, qint64 maxBytes,
                                                 std::stop_token stop) {
    const auto keep = weak_from_this().lock();
    Reply reply = get(QStringLiteral("/download"), {{QStringLiteral("path"), phonePath}});
    // Thrown by the sink once the head is there: receive() then aborts the rest.
    struct Enough {};
    QByteArray head;
    auto keepHead = [&head, maxBytes](const char *data, qint64 size) {
        head.append(data, std::min(size, maxBytes - head.size()));
        if (head.size() >= maxBytes) throw Enough{};
    };
    try {
        const int status = co_await receive(reply.get(), keepHead, std::move(stop));
        if (status != 200) throw statusFailure(QStringLiteral("download"), status);
    } catch (const Enough &) {
    }
    co_return head;
}

QString WirelessClient::downloadPartOf(const QString &phonePath, const QString &target) {
    return pushParts::resumablePathBeside(QDir::fromNativeSeparators(target),
                                          QStringLiteral("companion:") + phonePath);
}

QCoro::Task<QString> WirelessClient::download(QString phonePath, QString target,
                                              std::optional<QDateTime> modified,
                                              std::stop_token stop, Progress progress) {
    const auto keep = weak_from_this().lock();
    if (isEncrypted()) {
        // An encrypted download starts over: it travels on a connection of its own.
        auto file = std::make_shared<ReplacingFile>(target);
        file->setModified(std::move(modified));
        auto fetching = downloadEncrypted(phonePath, file, stop, progress);
        const int status = co_await std::move(fetching);
        if (status != 200) throw statusFailure(QStringLiteral("download"), status);
        file->commit();
        co_return target;
    }
    const QString part = downloadPartOf(phonePath, target);
    const QFileInfo kept(part);
    qint64 have = kept.isFile() && !kept.isSymLink() ? kept.size() : 0;
    ensureOpen();
    QNetworkRequest asking =
        request(QStringLiteral("/download"), {{QStringLiteral("path"), phonePath}});
    if (have > 0) asking.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
    Reply reply(m_network->get(asking));
    guard(reply.get());
    reply->setReadBufferSize(kReadBuffer);
    QFile file(part);
    qint64 received = 0;
    // Opened with the first bytes, once the answer says whether they go on from the part (206)
    // or are the whole file.
    const auto openPart = [&](QNetworkReply *raw) {
        if (file.isOpen()) return;
        const bool rest =
            have > 0 && raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206;
        if (!rest) have = 0;
        if (!file.open(rest ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemException(
                QStringLiteral("Cannot write file (%1)").arg(file.errorString()), target);
    };
    auto write = [&, raw = reply.get()](const char *data, qint64 size) {
        openPart(raw);
        writeFully(file, data, size, target);
        received += size;
        const qint64 announced = announcedLength(raw);
        if (progress) progress(have + received, announced >= 0 ? have + announced : -1);
    };
    int status = -1;
    try {
        status = co_await receive(reply.get(), write, stop);
    } catch (...) {
        // What arrived stays for the next download of the file to go on from.
        file.close();
        if (QFileInfo(part).size() == 0) QFile::remove(part);
        throw;
    }
    if (status == 416 || (status != 200 && status != 206)) {
        file.close();
        QFile::remove(part);
        // A part as long as the file (or longer): the whole file once more.
        if (status == 416 && have > 0) {
            auto again = download(phonePath, target, modified, stop, progress);
            co_return co_await std::move(again);
        }
        throw statusFailure(QStringLiteral("download"), status);
    }
    openPart(reply.get());  // an empty file has no bytes to open it
    file.close();
    if (modified) setModifiedTime(part, *modified);
    // Into `target`'s place, replacing what stands there, as a finished ReplacingFile does.
    std::error_code error;
    std::filesystem::rename(toNativePath(part), toNativePath(target), error);
    if (error)
        throw FileSystemException(
            QStringLiteral("Cannot rename (%1)").arg(QString::fromStdString(error.message())),
            part);
    co_return target;
}

QCoro::Task<int> WirelessClient::downloadEncrypted(QString phonePath,
                                                   std::shared_ptr<ReplacingFile> file,
                                                   std::stop_token stop, Progress progress) {
    ensureOpen();
    throwIfStopped(stop);
    const QUrl url(m_baseUrl);
    EncryptedGet request{
        url.host(),
        quint16(url.port(443)),
        QUrl(m_baseUrl + QStringLiteral("/download")).path(QUrl::FullyEncoded).toUtf8() + '?' +
            encodeQuery({{QStringLiteral("path"), phonePath}}),
        {{"x-pin", m_pin}, {"Accept-Encoding", "identity"}},
        m_fingerprint,
        m_stallTimeoutMs};
    // Shared with the worker, which may still write them after this frame is gone.
    struct Shared {
        EncryptedGetFigures figures;
        QString refusal;
    };
    auto shared = std::make_shared<Shared>();
    // The figures reach `progress` on the event loop, as the worker moves the body.
    QTimer ticker;
    qint64 reported = 0;  // reported once bytes moved, as for a plain download
    const auto report = [&] {
        const qint64 received = shared->figures.received.load();
        if (progress && received != reported)
            progress(reported = received, shared->figures.announced.load());
    };
    QObject::connect(&ticker, &QTimer::timeout, &ticker, report);
    ticker.start(100);
    auto fetch = [request, shared, file, stop, closing = m_closing.get_token()] {
        const auto write = [&file](const char *data, qint64 size) { file->write(data, size); };
        return getEncrypted(request, write, shared->figures, shared->refusal, stop, closing);
    };
    EncryptedGetResult result;
    try {
        result = co_await runLongInBackground(std::move(fetch));
    } catch (...) {
        if (!shared->refusal.isEmpty()) m_refusal = shared->refusal;
        throwIfStopped(stop);
        throw;
    }
    ticker.stop();
    if (result.status == 200) {
        if (progress) progress(result.passed, result.announced);
        throwIfShort(result.passed, result.announced);
    }
    co_return result.status;
}

QCoro::Task<> WirelessClient::downloadDir(QString phonePath, QString target, std::stop_token stop,
                                          Progress progress) {
    const auto keep = weak_from_this().lock();
    const QString what = QStringLiteral("folder download");
    QList<LeftOutEntry> leftOut;
    bool unpacked = false;
    try {
        auto streaming = unpackStreamed(phonePath, target, stop, progress);
        leftOut = co_await streaming;
        unpacked = true;
    } catch (const ZipStreamUnsupported &) {
        // An archive built otherwise than the companion builds its own: fetched once more and
        // unpacked from a file, which reads any archive.
    }
    if (!unpacked) {
        auto spooled = unpackSpooled(phonePath, target, stop, progress);
        leftOut = co_await spooled;
    }
    throwIfStopped(stop);
    if (!leftOut.isEmpty()) throw Exception(what + QStringLiteral(": ") + describeLeftOut(leftOut));
}

QCoro::Task<QList<LeftOutEntry>> WirelessClient::unpackStreamed(QString phonePath, QString target,
                                                                std::stop_token stop,
                                                                Progress progress) {
    const QString what = QStringLiteral("folder download");
    // Shared with the worker that feeds it; one piece at a time, never two threads at once.
    auto unpacker = std::make_shared<ZipStreamUnpacker>(target, what, m_unpackLimits);
    // The unpacking may hold the reading up (a slow disk, a scanner looking at each new file):
    // only the waits for the phone count toward its stall limit.
    Reply reply =
        get(QStringLiteral("/zip"), {{QStringLiteral("path"), phonePath}}, kStallOwnWaits);
    qint64 received = 0;
    auto write = [&unpacker, &received, &progress, &stop, raw = reply.get()](QByteArray piece) {
        received += piece.size();
        if (progress) progress(received, announcedLength(raw));
        return feedOnWorker(unpacker, std::move(piece), stop);
    };
    std::exception_ptr failure;
    QList<LeftOutEntry> leftOut;
    try {
        const int status = co_await receive(reply.get(), {}, stop, write);
        if (status != 200) throw statusFailure(what, status);
        // Puts the files in place: a rename each.
        auto finish = [unpacker, stop] { return unpacker->finish(stop); };
        leftOut = co_await runLongInBackground(std::move(finish));
    } catch (...) {
        failure = std::current_exception();
    }
    // What a failed or stopped archive left (a file each) is removed on the worker too.
    auto release = [held = unpacker]() mutable { held.reset(); };
    unpacker.reset();
    co_await runLongInBackground(std::move(release));
    if (failure) std::rethrow_exception(failure);
    co_return leftOut;
}

QCoro::Task<QList<LeftOutEntry>> WirelessClient::unpackSpooled(QString phonePath, QString target,
                                                               std::stop_token stop,
                                                               Progress progress) {
    const QString what = QStringLiteral("folder download");
    // The archive waits on disk rather than in memory: beside the target, on the same drive,
    // when that folder exists, else in the temporary folder. Never inside the target, which
    // may not exist yet and must hold nothing but the folder's contents.
    const QString beside = paths::parent(QFileInfo(target).absoluteFilePath(), hostRules());
    const QString spoolDir = QFileInfo(beside).isDir() ? beside : QDir::tempPath();
    QTemporaryFile archive(
        paths::join(spoolDir, QStringLiteral(".velomere-XXXXXX.zip"), hostRules()));
    auto spool = [&archive, &spoolDir](const char *data, qint64 size) {
        if (!archive.isOpen() && !archive.open())
            throw FileSystemException(
                QStringLiteral("Cannot create file (%1)").arg(archive.errorString()), spoolDir);
        writeFully(archive, data, size, archive.fileName());
    };
    Reply reply = get(QStringLiteral("/zip"), {{QStringLiteral("path"), phonePath}});
    qint64 received = 0;
    auto write = [&spool, &received, &progress, raw = reply.get()](const char *data, qint64 size) {
        spool(data, size);
        received += size;
        if (progress) progress(received, announcedLength(raw));
    };
    const int status = co_await receive(reply.get(), write, stop);
    if (status != 200) throw statusFailure(what, status);
    if (!archive.isOpen()) spool(nullptr, 0);
    if (!archive.flush())
        throw FileSystemException(
            QStringLiteral("Cannot write to file (%1)").arg(archive.errorString()),
            archive.fileName());
    const QString archivePath = archive.fileName();
    auto unpack = [archivePath, target, what, stop, limits = m_unpackLimits] {
        return unpackZip(archivePath, target, what, stop, limits);
    };
    co_return co_await runLongInBackground(std::move(unpack));
}

QCoro::Task<> WirelessClient::upload(QString computerPath, QString phoneDir, QString name,
                                     std::stop_token stop, Progress progress) {
    const auto keep = weak_from_this().lock();
    QFile file(computerPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot open file (%1)").arg(file.errorString()),
                                  computerPath);
    ensureOpen();
    const QUrl url(m_baseUrl);
    Query query{{QStringLiteral("dir"), phoneDir}, {QStringLiteral("name"), name}};
    // The file arrives with its time (a companion that knows no "modified" gives it its own).
    const QDateTime modified = QFileInfo(computerPath).lastModified();
    if (modified.isValid())
        query.append({QStringLiteral("modified"), QString::number(modified.toMSecsSinceEpoch())});
    const bool encrypted = isEncrypted();
    if (url.scheme() != QLatin1String("http") && !encrypted) {
        QNetworkRequest post = request(QStringLiteral("/upload"), query);
        post.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
        // A custom verb, because Qt gives a plain POST a form content type; the body is raw.
        Reply reply(m_network->sendCustomRequest(post, "POST", &file));
        if (progress)
            QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                             [progress](qint64 sent, qint64 total) { progress(sent, total); });
        const int status = co_await receive(reply.get(), {}, stop);
        if (status != 200) throw statusFailure(QStringLiteral("upload"), status);
        co_return;
    }
    RawUpload post{url.host(),
                   quint16(url.port(encrypted ? 443 : 80)),
                   QUrl(m_baseUrl + QStringLiteral("/upload")).path(QUrl::FullyEncoded).toUtf8() +
                       '?' + encodeQuery(query),
                   {{"x-pin", m_pin}}};
    if (encrypted) post.acceptCertificate = [this](const QByteArray &der) { return accepts(der); };
    // A child, so that close() finds and aborts it like the requests of the network manager.
    const std::unique_ptr<QTcpSocket, DeleteLater> socket(encrypted ? new QSslSocket(this)
                                                                    : new QTcpSocket(this));
    const std::stop_callback onStop(stop, [raw = socket.get()] {
        QMetaObject::invokeMethod(raw, &QTcpSocket::abort, Qt::QueuedConnection);
    });
    int status = -1;
    try {
        status = co_await postFileRaw(socket.get(), std::move(post), file, progress);
    } catch (...) {
        throwIfStopped(stop);
        if (!m_refusal.isEmpty())
            throw NetworkException(NetworkException::Kind::Protocol, m_refusal);
        throw;
    }
    throwIfStopped(stop);
    if (status != 200) throw statusFailure(QStringLiteral("upload"), status);
}

QCoro::Task<> WirelessClient::expectOk(QString endpoint, Query query) {
    const auto keep = weak_from_this().lock();
    Reply reply = get(endpoint, query);
    const int status = co_await receive(reply.get());
    if (status != 200) throw statusFailure(endpoint, status);
}

QCoro::Task<> WirelessClient::mkdir(QString path, std::optional<QDateTime> modified) {
    Query query{{QStringLiteral("path"), path}};
    if (modified && modified->isValid())
        query.append({QStringLiteral("modified"), QString::number(modified->toMSecsSinceEpoch())});
    return expectOk(QStringLiteral("/mkdir"), query);
}

QCoro::Task<> WirelessClient::move(QString from, QString to) {
    return expectOk(QStringLiteral("/move"),
                    {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
}

QCoro::Task<> WirelessClient::remove(QString path) {
    return expectOk(QStringLiteral("/delete"), {{QStringLiteral("path"), path}});
}

QCoro::Task<qint64> WirelessClient::statSize(QString path) {
    const auto keep = weak_from_this().lock();
    Reply reply = get(QStringLiteral("/stat"), {{QStringLiteral("path"), path}});
    co_await receive(reply.get());
    co_return parseCompanionSize(reply->readAll());
}

void WirelessClient::close() {
    if (m_closed) return;
    m_closed = true;
    m_closing.request_stop();
    // Aborted from the event loop, so that no waiting coroutine resumes inside close().
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        m_network, [network = m_network] { network->clearConnectionCache(); },
        Qt::QueuedConnection);
}

}  // namespace velomere
