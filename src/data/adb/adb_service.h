// The only place that runs the adb tool. Every operation starts adb as a child process with an
// argument list (never a shell on the computer), and turns its exit code and output into a
// result or an AdbException. The only state is where the adb executable is.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/errors.h"
#include "core/models/device.h"
#include "core/models/file_entry.h"
#include "core/models/transfer.h"
#include "core/process.h"
#include "data/adb/transfer_line.h"

namespace velomere {

// One service that adb's mDNS browser sees on the network: a phone's wireless-debugging
// pairing or connect port (`adb mdns services`).
struct MdnsService {
    QString name;  // the instance name: "studio-…" of a QR code, "adb-<hardware id>-…"
    QString type;  // "_adb-tls-pairing._tcp", "_adb-tls-connect._tcp", "_adb._tcp"
    QString host;
    quint16 port = 0;

    // host:port, an IPv6 host in brackets, as adb pair and adb connect take it.
    QString address() const;
    bool operator==(const MdnsService &) const = default;
};
using MdnsServices = QList<MdnsService>;

// The release of the platform tools an adb program came with ("29.0.6"), as `adb version`
// tells it.
struct AdbToolsVersion {
    int major = 0;
    int minor = 0;
    int micro = 0;
    QString text;  // "29.0.6"
    // Pairing with a phone by code, and finding phones by mDNS, came with platform tools 31.
    static constexpr int kPairingMajor = 31;
    bool pairs() const { return major >= kPairingMajor; }
    bool operator==(const AdbToolsVersion &) const = default;
};

// A push whose target name was taken while it copied: its copy was not put in place, and is
// gone.
class TargetTakenException : public AdbException {
public:
    explicit TargetTakenException(const QString &target)
        : AdbException(QStringLiteral("\"%1\" already exists on the phone; the copy was not put in "
                                      "its place")
                           .arg(target)) {}
};

class AdbService : public std::enable_shared_from_this<AdbService> {
public:
    // A TCP connection attempt used by the reconnect scan: completes with true when
    // host:port accepted a connection (which is closed at once), false otherwise.
    using TcpConnector = std::function<QCoro::Task<bool>(QString host, quint16 port)>;

    // The adb port of this system: given to "tcpip", appended by goWireless, and the
    // default port of a saved address without a readable one.
    static constexpr int kTcpPort = 5555;
    // The time limit of a question to one phone: a phone whose shell hangs must not hold the
    // device list (or start a new child on every tick).
    static constexpr int kQueryTimeoutMs = 5000;

    // `chosen`: the path is the user's choice, which a failure to start it then names.
    explicit AdbService(QString adbPath, bool chosen = false);

    // The service for the user's choice: the chosen path as it is, even when nothing lies
    // there (it stays the user's choice, and its failures say so), else what findAdb finds.
    static std::shared_ptr<AdbService> forChoice(const std::optional<QString> &chosenPath);

    const QString &adbPath() const { return m_adbPath; }
    bool isChosen() const { return m_chosen; }

    // Why the adb program at `path` cannot be run, in words that follow its path ("is
    // missing", "is a folder, not a program", "is not an executable file"); none when it is an
    // executable file. A bare name is looked up on the executable search path, as starting it
    // would.
    static std::optional<QString> adbProblem(const QString &path);

    // Where adb is looked for: three SDK locations below the home folder (HOME, else
    // USERPROFILE), taken only when a file exists there, and finally the bare executable name.
    static QString findAdb();
    static QString findAdb(const QString &home, const QString &executableName,
                           const std::function<bool(const QString &)> &fileExists);
    static QString homeFromEnvironment();

    // One word for the phone's shell, whatever the text holds.
    static QString q(const QString &text);

    // The platform tools release of this adb, from `adb version` (it starts no server), within
    // the time limit of a question; none when it cannot be run or does not say.
    QCoro::Task<std::optional<AdbToolsVersion>> toolsVersion();
    // Reads the "Version 29.0.6-…" line of `adb version`; none without one.
    static std::optional<AdbToolsVersion> parseVersion(const QString &output);

    // --- Device list (adb devices -l) ---
    QCoro::Task<AdbDevices> devices();
    static AdbDevices parseDevices(const QString &output);
    QCoro::Task<std::optional<QString>> hardwareId(QString serial);
    QCoro::Task<ProcessResult> disconnect(QString target);

    // --- Phone files ---
    QCoro::Task<FileEntries> list(QString serial, QString path);
    // Everything below the phone folder `path`, in one listing (`ls -lRab`): what a comparison
    // of a whole tree reads instead of a listing per folder. Fails as `list` does.
    QCoro::Task<FileEntries> listTree(QString serial, QString path);
    QCoro::Task<qint64> statSize(QString serial, QString path);
    // The room on the volume that holds `path` (`df -k`); none when the phone does not say.
    // It never fails: a phone that does not answer in time, or answers nonsense, gives none.
    QCoro::Task<std::optional<StorageSpace>> freeSpace(QString serial, QString path);
    // `df` output read: the first volume's total and available room. Understands the POSIX
    // table (1K-, 1024- or 512-blocks, a long volume name alone on its line), the old toolbox
    // table with sizes such as "25.5G", and its one-line form ("/x: 10K total, …, 5K
    // available"). None for anything else.
    static std::optional<StorageSpace> parseDf(const QString &output);
    // The file system of the volume that holds `path`, as `stat -f` names it ("vfat",
    // "fuseblk", "ext2/ext3"); empty when the phone does not say. Never fails.
    QCoro::Task<QString> fileSystemOf(QString serial, QString path);
    // The files below the phone item `path` (the item itself when it is a file) and their
    // sizes, from one walk on the phone (`find`); none when the phone does not say.
    QCoro::Task<std::optional<PhoneSizes>> filesBelow(QString serial, QString path,
                                                      std::stop_token stop = {});
    QCoro::Task<> mkdir(QString serial, QString path);
    QCoro::Task<> move(QString serial, QString from, QString to);
    QCoro::Task<> remove(QString serial, QString path);
    // The first `maxBytes` bytes of a phone file (all of it when it is shorter), read through
    // `adb exec-out`, which passes them untouched.
    QCoro::Task<QByteArray> readHead(QString serial, QString path, qint64 maxBytes,
                                     std::stop_token stop = {});
    // Lazy progress sequences: the adb process starts when the consumer begins reading. The
    // item arrives as `target` (a path that does not exist yet), folders with their contents.
    // adb runs through plain pipes; a report comes five times a second with the bytes (and a
    // folder's files) moved so far and in all, measured from outside: a pull by what arrived
    // on the computer against the sizes the phone gave first, a push by what adb has read
    // (bytes -1 and fraction -1 where the system cannot tell). The figures never fall; the
    // last report of a success is kDone with the figures in all.
    // Both travel under a hidden name beside `target` (".velomere-part-…", on the phone for a
    // push, on the computer for a pull) and are moved to `target` only once whole, never over
    // an item that appeared there meanwhile; a copy that fails or is stopped removes its
    // travelling copy, so that nothing is left on either side, and a push that cannot (the
    // phone gone) leaves its part noted for removeLeftParts.
    // A stop requested on `stop` kills the adb child and ends the sequence with
    // CancelledException. A failure
    // carries the reason adb printed ("remote open failed: Permission denied").
    // `knownSize` is a file's size as a listing gave it (-1: not known): the pull's share is
    // then measured against it from the start, and the phone is not asked for the size.
    QCoro::AsyncGenerator<TransferProgress> pull(QString serial, QString phonePath, QString target,
                                                 std::stop_token stop = {}, qint64 knownSize = -1);
    QCoro::AsyncGenerator<TransferProgress> push(QString serial, QString computerPath,
                                                 QString target, std::stop_token stop = {});
    // The hidden part that a pull of the phone file `phonePath` to `target` keeps when it
    // stops (a pull given its `knownSize`), and continues from when run again: the rest of
    // the file is read from the phone at the offset (`exec-out tail -c +N`).
    static QString pullPartOf(const QString &phonePath, const QString &target);
    // The same for a push of the computer file `computerPath` (over kResumablePushAtLeast
    // bytes) to the phone path `target`: the part stays on the phone, hidden and noted as kept
    // (push_parts), and the next push of that file there writes only the rest.
    static QString pushPartOf(const QString &computerPath, const QString &target);
    static constexpr qint64 kResumablePushAtLeast = 4 * 1024 * 1024 + 1;
    // Whether the phone `serial` may keep such a part, and its removal (a job of its own, which
    // strikes the note once the part is gone).
    static bool keepsPushPart(const QString &serial, const QString &computerPath,
                              const QString &target);
    void dropPushPart(QString serial, QString computerPath, QString target);
    // Removes from the phone `serial` (whose hardware id is `hardwareId`, or empty) the
    // travelling copies that earlier pushes to it left behind when the phone went away or the
    // app ended mid-push (data/adb/push_parts), but none of a push that still runs. Never
    // fails: a part that cannot be removed now stays noted for the next connection.
    QCoro::Task<> removeLeftParts(QString serial, QString hardwareId);
    // The text of a failed transfer: what adb said last (its "adb: error: " prefix dropped),
    // or its exit code when it said nothing.
    static QString failureReason(const QString &said, int exitCode);
    // The failure of a copy for which adb gave `reason`: where its words say the phone's
    // connection broke, kConnectionLost in plain words with `reason` as the detail; otherwise
    // `reason` itself.
    static const QString kConnectionLost;
    static AdbException copyFailure(const QString &reason);

    // The arguments of the shell line that moves `from` to `to` on the phone unless `to` is
    // taken (a broken link counts as taken): exit code 17 then, nothing moved. The check and
    // the move run in one line, so nothing can appear at `to` between them. With
    // `afterALine`, the line first waits for a line on its input and moves nothing when it is
    // killed meanwhile; an input that ends without a line removes `from` instead (exit code
    // kRemovedCode once it is gone, 1 when it cannot be removed), so that a copy that stopped
    // is taken back by the line already waiting on the phone, without a new adb client. A
    // line that finds no `from` to move answers kRemovedCode as well.
    static QStringList noReplaceMoveArguments(const QString &serial, const QString &from,
                                              const QString &to, bool afterALine = false);
    static constexpr int kRemovedCode = 3;

    // Parsing of `ls -lab` output for a folder text ending in "/" (names with `ls -b` escapes,
    // which is how a name holding a line break stays on its line); pure, runs on any thread.
    static FileEntries parseLsLa(const QString &output, const QString &folder);
    static FileEntries parseLsBytes(QByteArrayView output, const QString &folder);
    // The same output read piece by piece while it arrives, cut anywhere: finish() gives what
    // parseLsBytes gives for the whole of it. Pure; one thread at a time may use it.
    class LsReader {
    public:
        explicit LsReader(QString folder);
        ~LsReader();
        LsReader(const LsReader &) = delete;
        LsReader &operator=(const LsReader &) = delete;
        void feed(QByteArrayView piece);
        // The entries, sorted, once the whole output was fed.
        FileEntries finish();
        // Whether everything fed so far was white space (or nothing).
        bool blank() const { return m_blank; }

    private:
        struct Times;
        void take(QByteArrayView line);
        QString m_folder;
        std::unique_ptr<Times> m_times;
        QByteArray m_partial;  // the start of a line whose end has not come yet
        FileEntries m_entries;
        bool m_blank = true;
    };
    static std::optional<FileEntry> parseLsLine(const QString &line, const QString &folder);
    // Parsing of `ls -lRab` output: every entry below the listed folder, with its full path
    // (each folder's entries sorted, folders in the order listed).
    static FileEntries parseLsTree(QByteArrayView output);
    // Parsing of `ls -p1b` output (names only, folders with a trailing "/"), sorted.
    static FileEntries parseLsNames(QByteArrayView output, const QString &folder);
    static void sortEntries(FileEntries &entries);

    // --- Adb over Wi-Fi ---
    QCoro::Task<> enableTcpip(QString serial);
    QCoro::Task<std::optional<QString>> deviceIp(QString serial);
    // The phone's address in `ip -f inet addr show wlan0` output (loopback left out), and the
    // source address in `ip route` output; none when the text names no IPv4 address there.
    static std::optional<QString> parseInetAddress(const QString &output);
    static std::optional<QString> parseRouteSource(const QString &output);
    QCoro::Task<QString> connect(QString address);
    QCoro::Task<QString> pair(QString address, QString code);
    QCoro::Task<QString> goWireless(QString serial);
    // Finds the phone with `hardwareId`: at its `_adb-tls-connect._tcp` service first (asked
    // for about a second, where this adb browses mDNS), then at `lastAddress`, else among the
    // addresses of its /24 block that accept a TCP connection on its port, all tried at once, each
    // given up after kConnectTimeoutMs. A stop requested on `stop` ends the scan at once, between
    // or during the attempts and adb's questions, with CancelledException.
    QCoro::Task<std::optional<QString>> reconnectByHardwareId(QString hardwareId,
                                                              QString lastAddress,
                                                              std::stop_token stop = {});
    // --- Wireless debugging found by mDNS (adb 31 and later) ---
    static const QString kPairingType;  // "_adb-tls-pairing._tcp"
    static const QString kConnectType;  // "_adb-tls-connect._tcp"
    // What an adb without `mdns` and `pair` is told (`version`: adb's own, "29.0.6").
    static QString noPairingMessage(const QString &version);
    // Raises AdbException in plain words when this adb cannot browse mDNS: an adb too old
    // for it (noPairingMessage) or a browser that does not run on this system or network,
    // adb's own text kept as the detail.
    QCoro::Task<> checkMdns(std::stop_token stop = {});
    // The services adb's mDNS browser sees now; raises as checkMdns does when it cannot.
    QCoro::Task<MdnsServices> mdnsServices(std::stop_token stop = {});
    // `adb mdns services` read: one service a line ("name<TAB>type<TAB>host:port"; a type's
    // trailing "." and ".local" are dropped), the heading and unreadable lines left out.
    static MdnsServices parseMdnsServices(const QString &output);
    // The `_adb-tls-connect._tcp` service of the phone with `hardwareId` (named
    // "adb-<hardware id>-…", or that name itself as `adb pair` gives it), else the first on
    // `host` when given; none when none is seen.
    static std::optional<MdnsService> connectServiceOf(const MdnsServices &services,
                                                       const QString &hardwareId,
                                                       const QString &host = {});
    // The connect service name of `adb pair`'s answer ("… [guid=adb-…]"), if it names one.
    static std::optional<QString> pairedGuid(const QString &answer);
    // `adb pair` with a stop; its failure in plain words with adb's text as the detail.
    QCoro::Task<QString> pairWith(QString address, QString code, std::stop_token stop = {});
    // Asks adb's mDNS browser every poll interval until `pick` chooses a service, or none once
    // `limitMs` passed (-1: until stopped). A failure to ask raises as mdnsServices does.
    using ServicePick = std::function<std::optional<MdnsService>(const MdnsServices &)>;
    QCoro::Task<std::optional<MdnsService>> waitForService(ServicePick pick, int limitMs,
                                                           std::stop_token stop = {});
    // How often a wait for a service asks adb again, and how long the reconnect asks mDNS
    // before it falls back to the last address and the scan.
    static constexpr int kMdnsPollMs = 500;
    static constexpr int kMdnsReconnectMs = 1000;
    void setMdnsPollMs(int ms) { m_mdnsPollMs = ms; }

    // The phone's Android API level (`ro.build.version.sdk`); none when it does not say.
    QCoro::Task<std::optional<int>> sdkLevel(QString serial);
    QCoro::Task<bool> isAppInstalled(QString serial);
    // Installs the app package at the computer path `apk` on the phone (replacing an
    // installed version); raises AdbException with adb's own reason when it refuses.
    QCoro::Task<> install(QString serial, QString apk);
    // Why `adb install` failed, from what it printed ("INSTALL_FAILED_...: ..."); none when it
    // succeeded.
    static std::optional<QString> installFailure(const ProcessResult &result);
    // The items below `folder` whose names hold `text` (any case), by one `find` on the phone,
    // at most `limit` of them; folders it may not read are passed over. A stop kills the find.
    QCoro::Task<FileEntries> findBelow(QString serial, QString folder, QString text, int limit,
                                       std::stop_token stop = {});
    // The phone's `find` command line for findBelow, and the reading of what it prints: one
    // "size|seconds since the epoch|type|path" line per item (stat's %s|%Y|%F|%n).
    static QStringList findWords(const QString &folder, const QString &text);
    static FileEntries parseFindOutput(const QByteArray &output);

    // Test seams for the reconnect scan: the TCP connector and the wait of goWireless.
    void setTcpConnector(TcpConnector connector) { m_tcpConnector = std::move(connector); }
    void setWirelessSettleMs(int ms) { m_wirelessSettleMs = ms; }
    // How long a question to one phone (its hardware id, whether the companion app is there)
    // may take before its adb child is stopped and the question counts as unanswered.
    void setQueryTimeoutMs(int ms) { m_queryTimeoutMs = ms; }
    // Scans this address prefix (for example "127.0.0.") instead of the one of the last
    // address, so that a scan under test stays on loopback.
    void setScanPrefix(std::optional<QString> prefix) { m_scanPrefix = std::move(prefix); }
    // The TCP connector used unless one is set: a QTcpSocket connection attempt that gives up
    // after `timeoutMs`, so that a scan of addresses that never answer ends within seconds
    // instead of the system's connect time-out (about two minutes), and at once (false) when
    // a stop is requested on `stop`.
    static constexpr int kConnectTimeoutMs = 1500;
    static QCoro::Task<bool> tcpConnect(QString host, quint16 port,
                                        int timeoutMs = kConnectTimeoutMs,
                                        std::stop_token stop = {});

private:
    QCoro::Task<ProcessResult> run(QStringList arguments, int timeoutMs = -1);
    QCoro::Task<> shell(QString serial, QStringList words, QString label);
    QCoro::Task<FileEntries> listNamesOnly(QString serial, QString path);
    QCoro::Task<bool> connectMatches(QString address, QString hardwareId, std::stop_token stop);

    QString m_adbPath;
    bool m_chosen = false;
    TcpConnector m_tcpConnector;
    int m_wirelessSettleMs = 1200;
    int m_queryTimeoutMs = kQueryTimeoutMs;
    std::optional<QString> m_scanPrefix;
    int m_mdnsPollMs = kMdnsPollMs;
};

}  // namespace velomere
