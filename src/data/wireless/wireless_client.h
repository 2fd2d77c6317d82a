// The computer's side of the Velomere phone app's HTTP protocol: one instance per connection,
// holding the address and the PIN, with one operation per endpoint. Files travel between disk
// and network piece by piece, so memory stays small whatever their size.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/async.h"
#include "core/models/file_entry.h"
#include "data/fs/zip_unpack.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace velomere {

// The base URL of a phone address as the user types it ("192.168.1.50:7321"): trimmed, with
// "http://" ("https://" for an encrypted phone) in front unless it already begins with "http".
QString companionBaseUrl(const QString &address, bool encrypted = false);

class ReplacingFile;

class WirelessClient : public QObject, public std::enable_shared_from_this<WirelessClient> {
    Q_OBJECT

public:
    using Query = QList<std::pair<QString, QString>>;
    // Hears the bytes of a body moved so far and in all (-1 when the size is not known), each
    // time more of it went through; called on the event loop, often (once per network piece),
    // so it should only note the figures.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // `pin` is sent trimmed with every request, also when empty.
    WirelessClient(QString baseUrl, QString pin, QObject *parent = nullptr);
    ~WirelessClient() override;

    const QString &baseUrl() const { return m_baseUrl; }

    // Talks to an HTTPS phone only when its certificate has this SHA-256 fingerprint (hex, see
    // normalizedFingerprint): the check runs in the handshake, so against any other
    // certificate no byte of a request (its PIN least of all) leaves, and the request fails
    // with certificateRefusal()'s text. Set before the first request.
    void pinCertificate(const QString &fingerprint);
    const QString &pinnedCertificate() const { return m_fingerprint; }
    bool isEncrypted() const { return m_baseUrl.startsWith(QLatin1String("https:")); }
    // Why the last refused handshake was refused, naming both fingerprints; empty while none was.
    const QString &certificateRefusal() const { return m_refusal; }

    // True when the phone answered 200; false on any other answer or failure.
    QCoro::Task<bool> ping();
    // The entries of a phone folder, in the order the phone sent them.
    QCoro::Task<FileEntries> list(QString path);
    // Writes the phone file to exactly `target` (a computer path the caller chose and checked;
    // an existing file there is replaced only once the whole file has arrived), with the
    // modification time `modified` when one is given; answers `target`. The file arrives under
    // a hidden part name beside `target` (`downloadPartOf`), which stays however the download
    // stops: the next download of that file to that place asks only for the rest (an HTTP
    // range), and starts over where the companion answers with the whole file.
    QCoro::Task<QString> download(QString phonePath, QString target,
                                  std::optional<QDateTime> modified = std::nullopt,
                                  std::stop_token stop = {}, Progress progress = {});
    static QString downloadPartOf(const QString &phonePath, const QString &target);
    // The first `maxBytes` bytes of the phone file (all of it when shorter): the download is
    // aborted once they arrived.
    QCoro::Task<QByteArray> readHead(QString phonePath, qint64 maxBytes, std::stop_token stop = {});
    // Fetches the phone folder as a ZIP archive and unpacks it into `target`, which is created
    // when missing. Entries whose names would lead outside `target` or hold a NUL, and links,
    // are not written; when there were any, the download fails after the rest was written,
    // naming them. An archive that would not fit the drive, or expands far beyond its own
    // size, fails before its files are in place. The unpacking runs on a worker, never on the
    // event loop. `progress` counts the bytes of the archive, against the answer's
    // Content-Length.
    QCoro::Task<> downloadDir(QString phonePath, QString target, std::stop_token stop = {},
                              Progress progress = {});
    // Sends the computer file into the phone folder under `name`.
    QCoro::Task<> upload(QString computerPath, QString phoneDir, QString name,
                         std::stop_token stop = {}, Progress progress = {});
    // The three above end with CancelledException once a stop is requested on `stop`: the
    // request is aborted and nothing is left at the target on the computer. Their `progress`
    // counts the body's bytes as they stream.
    // Makes the folder (and those above it) where it is missing; with `modified`, the folder
    // then takes that time, whether it was made now or stood there.
    QCoro::Task<> mkdir(QString path, std::optional<QDateTime> modified = std::nullopt);
    QCoro::Task<> move(QString from, QString to);
    QCoro::Task<> remove(QString path);
    // The size the phone reports, or -1 when its answer is not a whole number.
    QCoro::Task<qint64> statSize(QString path);

    // Aborts every request in flight; every later operation fails with a NetworkException.
    void close();

    // How long a request may go without any progress (connecting included) before it fails
    // as a lost connection; a ping, the heartbeat's question, waits less.
    static constexpr int kStallTimeoutMs = 15000;
    static constexpr int kPingTimeoutMs = 5000;
    // Test seam: both limits at once.
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = m_pingTimeoutMs = ms; }
    // The largest listing body taken: room for a folder of a million entries with long names.
    // A larger one fails with "list: ..." naming the limit, before it fills the memory.
    static constexpr qint64 kMaxListingBytes = qint64(256) << 20;
    // Test seams: a lower listing limit; the limits a folder download unpacks within.
    void setListingLimit(qint64 bytes) { m_maxListingBytes = bytes; }
    void setUnpackLimits(UnpackLimits limits) { m_unpackLimits = std::move(limits); }
    bool isClosed() const { return m_closed; }

    // The query text of `query`: UTF-8 with percent-escapes for everything but letters,
    // digits and "-._~", a space as "+", a parameter with an empty value as its bare name.
    static QByteArray encodeQuery(const Query &query);

private:
    using Reply = std::unique_ptr<QNetworkReply, DeleteLater>;

    // Raises NetworkException once the client was closed.
    void ensureOpen() const;
    // A request's timeout: -1 the stall limit, kStallOwnWaits none of Qt's (the caller bounds
    // its waits itself), otherwise milliseconds.
    static constexpr int kStallOwnWaits = -2;
    Reply get(const QString &endpoint, const Query &query, int timeoutMs = -1);
    QNetworkRequest request(const QString &endpoint, const Query &query, int timeoutMs = -1) const;
    // Waits for the answer, passing the body of a 200 answer to `sink` piece by piece as it
    // arrives; answers the status. Raises NetworkException when the exchange broke.
    // A `paced` sink instead takes each piece as a task, and the next is read once it completed.
    QCoro::Task<int> receive(QNetworkReply *reply,
                             std::function<void(const char *, qint64)> sink = {},
                             std::stop_token stop = {},
                             std::function<QCoro::Task<>(QByteArray)> paced = {});
    // The folder download's two ways. Streamed: the files are written as the archive arrives,
    // beside their targets, and put in place once it checked out (ZipStreamUnsupported for an
    // archive it cannot read so). Spooled: the archive waits on disk beside `target` (or in the
    // temporary folder), never inside it, and is unpacked from there.
    QCoro::Task<QList<LeftOutEntry>> unpackStreamed(QString phonePath, QString target,
                                                    std::stop_token stop, Progress progress);
    QCoro::Task<QList<LeftOutEntry>> unpackSpooled(QString phonePath, QString target,
                                                   std::stop_token stop, Progress progress);
    // Holds `reply` to the pinned certificate (see pinCertificate).
    void guard(QNetworkReply *reply);
    // Whether a handshake's certificate (its DER bytes) is the pinned one; records the refusal.
    bool accepts(const QByteArray &der);
    // A GET whose answer must be 200; fails with "<endpoint> failed: HTTP <status>".
    QCoro::Task<> expectOk(QString endpoint, Query query);
    // An encrypted phone's file into `file`, over a socket of its own on a worker thread (see
    // encrypted_get); answers the status.
    QCoro::Task<int> downloadEncrypted(QString phonePath, std::shared_ptr<ReplacingFile> file,
                                       std::stop_token stop, Progress progress);

    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    QByteArray m_pin;
    QString m_fingerprint;
    QString m_refusal;
    bool m_closed = false;
    // Requested by close(), for the transfers that run on worker threads.
    std::stop_source m_closing;
    int m_stallTimeoutMs = kStallTimeoutMs;
    int m_pingTimeoutMs = kPingTimeoutMs;
    qint64 m_maxListingBytes = kMaxListingBytes;
    UnpackLimits m_unpackLimits;
};

}  // namespace velomere
