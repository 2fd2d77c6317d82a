// Subcommands over the Velomere phone app's protocol: `wifi URL PIN OPERATION ARGS...` with
// URL typed as in the app's address field, and `discover`. The copies (get, getdir, put) print
// their progress reports as JSON lines before the result, as the window's transfer bar sees
// them.
#include <QDir>
#include <QFileInfo>

#include "cli.h"
#include "core/certificate_pin.h"
#include "core/errors.h"
#include "core/models/transfer.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "data/wireless/discovery.h"
#include "data/wireless/wireless_client.h"

namespace velomere::cli {
namespace {

// Outlives the wait: the command's context lies in main() and ends after the event loop.
QCoro::Task<int> runWifi(Context &context) {
    // "--fingerprint SHA256" first: the phone serves HTTPS and must show this certificate.
    QString fingerprint;
    if (!context.args.isEmpty() && context.args.front() == QLatin1String("--fingerprint")) {
        fingerprint = normalizedFingerprint(context.arg(1));
        if (fingerprint.isEmpty())
            throw UsageError{QStringLiteral("bad fingerprint (64 hex digits of a SHA-256): ") +
                             context.arg(1)};
        context.args.remove(0, 2);
    }
    auto client = std::make_shared<WirelessClient>(
        companionBaseUrl(context.arg(0), !fingerprint.isEmpty()), context.arg(1));
    if (!fingerprint.isEmpty()) client->pinCertificate(fingerprint);
    const QString operation = context.arg(2);
    auto arg = [&context](int index) { return context.arg(3 + index); };
    nlohmann::ordered_json result;  // null for operations without a result
    if (operation == QLatin1String("ping")) {
        result = co_await client->ping();
        if (!client->certificateRefusal().isEmpty()) throw Exception(client->certificateRefusal());
    } else if (operation == QLatin1String("ls")) {
        const FileEntries entries = co_await client->list(arg(0));
        printEntries(entries);
        co_return 0;
    } else if (operation == QLatin1String("get")) {
        // The file keeps the time the phone lists for it, as a download in the app does.
        const QString phonePath = arg(0);
        const QString name = paths::posixBaseName(phonePath);
        const QString target = paths::peerChildPath(arg(1), name, hostRules());
        FileEntry entry{phonePath, name, false, FileLocation::Device, -1, std::nullopt};
        auto listing = client->list(paths::posixParent(phonePath));
        const FileEntries siblings = co_await listing;
        for (const FileEntry &sibling : siblings)
            if (sibling.name == name && !sibling.isDir) entry = sibling;
        WifiSource source(client);
        co_await follow(source.pull(entry, target, context.stop));
        // The window's size check: a body cut short (no Content-Length, or a smaller one than
        // the file) arrives as a whole answer, and only the listed size tells.
        const qint64 copied = QFileInfo(target).size();
        if (!copiedSizeAgrees(entry.size, copied))
            throw Exception(QStringLiteral("get: %1 arrived with %2 of the %3 bytes the phone "
                                           "lists for it: size mismatch")
                                .arg(QDir::toNativeSeparators(target))
                                .arg(copied)
                                .arg(entry.size));
        result = target.toStdString();
    } else if (operation == QLatin1String("getdir")) {
        const QString phonePath = arg(0);
        const FileEntry entry{phonePath, paths::posixBaseName(phonePath),
                              true,      FileLocation::Device,
                              -1,        std::nullopt};
        WifiSource source(client);
        co_await follow(source.pull(entry, arg(1), context.stop));
    } else if (operation == QLatin1String("put")) {
        // A file or a whole folder, into the phone folder under its own name.
        const QFileInfo local(arg(0));
        const FileEntry entry{local.absoluteFilePath(),
                              local.fileName(),
                              local.isDir(),
                              FileLocation::Computer,
                              local.isDir() ? -1 : local.size(),
                              std::nullopt};
        WifiSource source(client);
        co_await follow(
            source.push(entry, paths::posixJoin(arg(1), local.fileName()), context.stop));
    } else if (operation == QLatin1String("mkdir")) {
        co_await client->mkdir(arg(0));
    } else if (operation == QLatin1String("mv")) {
        co_await client->move(arg(0), arg(1));
    } else if (operation == QLatin1String("rm")) {
        co_await client->remove(arg(0));
    } else if (operation == QLatin1String("stat")) {
        result = co_await client->statSize(arg(0));
    } else {
        throw UsageError{QStringLiteral("unknown operation: ") + operation};
    }
    printJson(result);
    co_return 0;
}

const Command wifi(
    QStringLiteral("wifi"),
    QStringLiteral(
        "[--fingerprint SHA256] URL PIN (ping | ls PATH | get PATH DIR | getdir PATH DIR | "
        "put FILE|FOLDER DIR | mkdir PATH | mv FROM TO | rm PATH | stat PATH)"),
    runWifi);

// PORT: where to listen for beacons, the phone app's own port when left out.
const Command discover(QStringLiteral("discover"), QStringLiteral("[PORT]"),
                       [](Context &context) -> QCoro::Task<int> {
                           quint16 port = DiscoveryListener::kPort;
                           if (!context.args.isEmpty()) {
                               bool ok = false;
                               const uint value = context.args[0].toUInt(&ok);
                               if (!ok || value == 0 || value > 65535)
                                   throw UsageError{QStringLiteral("bad port: ") + context.args[0]};
                               port = quint16(value);
                           }
                           const auto devices = co_await DiscoveryListener::discover(port);
                           nlohmann::ordered_json array = nlohmann::ordered_json::array();
                           for (const DiscoveredDevice &device : devices) {
                               nlohmann::ordered_json object;
                               object["name"] = device.name.toStdString();
                               object["address"] = device.address.toStdString();
                               object["port"] = device.port;
                               object["tls"] = device.encrypted();
                               if (device.encrypted())
                                   object["fingerprint"] = device.fingerprint.toStdString();
                               array.push_back(std::move(object));
                           }
                           printJson(array);
                           co_return 0;
                       });

}  // namespace
}  // namespace velomere::cli
