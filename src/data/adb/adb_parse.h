// The texts the phone and the adb tool print, read into plain records: pure functions that run
// no program and hold no state, so that they can be exercised (and fuzzed) on their own, on
// any thread. The code that runs adb and asks the phone is in the AdbService parts.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/models/device.h"
#include "core/models/file_entry.h"
#include "core/process.h"

namespace velomere {

// One service that adb's mDNS browser sees on the network: a phone's wireless-debugging
// pairing or connect port (`adb mdns services`).
struct MdnsService {
    // The service types of wireless debugging.
    static const QString kPairingType;  // "_adb-tls-pairing._tcp"
    static const QString kConnectType;  // "_adb-tls-connect._tcp"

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

namespace adbparse {

// Reads the "Version 29.0.6-…" line of `adb version`; none without one.
std::optional<AdbToolsVersion> parseVersion(const QString &output);

// The rows of `adb devices -l` after its heading.
AdbDevices parseDevices(const QString &output);

// `df` output read: the first volume's total and available room. Understands the POSIX
// table (1K-, 1024- or 512-blocks, a long volume name alone on its line), the old toolbox
// table with sizes such as "25.5G", and its one-line form ("/x: 10K total, …, 5K
// available"). None for anything else.
std::optional<StorageSpace> parseDf(const QString &output);

// Parsing of `ls -lab` output for a folder text ending in "/" (names with `ls -b` escapes,
// which is how a name holding a line break stays on its line).
FileEntries parseLsLa(const QString &output, const QString &folder);
FileEntries parseLsBytes(QByteArrayView output, const QString &folder);
// The same output read piece by piece while it arrives, cut anywhere: finish() gives what
// parseLsBytes gives for the whole of it. One thread at a time may use it.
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
std::optional<FileEntry> parseLsLine(const QString &line, const QString &folder);
// Parsing of `ls -lRab` output: every entry below the listed folder, with its full path
// (each folder's entries sorted, folders in the order listed).
FileEntries parseLsTree(QByteArrayView output);
// Parsing of `ls -p1b` output (names only, folders with a trailing "/"), sorted.
FileEntries parseLsNames(QByteArrayView output, const QString &folder);
// Folders first, then by name in any case; stable.
void sortEntries(FileEntries &entries);

// The phone's address in `ip -f inet addr show wlan0` output (loopback left out), and the
// source address in `ip route` output; none when the text names no IPv4 address there.
std::optional<QString> parseInetAddress(const QString &output);
std::optional<QString> parseRouteSource(const QString &output);

// `adb mdns services` read: one service a line ("name<TAB>type<TAB>host:port"; a type's
// trailing "." and ".local" are dropped), the heading and unreadable lines left out.
MdnsServices parseMdnsServices(const QString &output);
// The `_adb-tls-connect._tcp` service of the phone with `hardwareId` (named
// "adb-<hardware id>-…", or that name itself as `adb pair` gives it), else the first on
// `host` when given; none when none is seen.
std::optional<MdnsService> connectServiceOf(const MdnsServices &services, const QString &hardwareId,
                                            const QString &host = {});
// The connect service name of `adb pair`'s answer ("… [guid=adb-…]"), if it names one.
std::optional<QString> pairedGuid(const QString &answer);

// Why `adb install` failed, from what it printed ("INSTALL_FAILED_...: ..."); none when it
// succeeded.
std::optional<QString> installFailure(const ProcessResult &result);

// What the phone's `find` of a search prints: one "size|seconds since the epoch|type|path"
// line per item (stat's %s|%Y|%F|%n).
FileEntries parseFindOutput(const QByteArray &output);

}  // namespace adbparse

}  // namespace velomere
