/*
 * Builds the list of reachable phones by merging the rows adb reports with the phone connected
 * through the companion, and keeps one of them resolved as the selected phone. A rebuild request
 * leads to startBuild, which runs one build at a time; runBuild stores the result or the error,
 * emits the signals, then starts a requested follow-up or arms a retry. SelectedDevice listens to
 * the list and to the chosen id and resolves the two again whenever either changes. Building
 * suspends at each adb call, so the code checks after these waits that the controller still exists
 * before touching its members.
 */
#include "features/browser/devices_controller.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/latch.h"
#include "data/adb/adb_service.h"

namespace velomere {

namespace {
const QString kDot = QStringLiteral(" \u00B7 ");
bool isTcp(const QString &serial) {
    return serial.contains(QLatin1Char(':'));
}
}  // namespace

DevicesController::DevicesController(AdbProvider adb, CompanionProvider companion, QObject *parent)
    : QObject(parent),
      m_adb(std::move(adb)),
      m_companion(std::move(companion)),
      m_retryTimer(new QTimer(this)) {
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &DevicesController::startBuild);
}

void DevicesController::rebuild() {
    // A request (a tick, a refresh, a new adb path) starts the retry count afresh.
    m_retries = 0;
    m_retryTimer->stop();
    if (m_running) {
        // Requests made during a build collapse into this one flag, so three of them still lead to
        // a single follow-up build.
        m_again = true;
        return;
    }
    startBuild();
}

void DevicesController::startBuild() {
    if (m_running) return;
    // Between a failed build and its retry m_loading stays true, so the retry skips these signals
    // and the loading state doesn't flicker.
    if (!m_loading) {
        m_loading = true;
        Q_EMIT loadingChanged();
        Q_EMIT stateChanged();
    }
    startDetached(runBuild());
}

void DevicesController::scheduleRetry() {
    // The n-th retry waits 200 ms × 2^(n-1), at most 6400 ms.
    const int delayMs = std::min(m_retryBaseMs << std::min(m_retries, 5), 6400);
    // Counted after the delay is worked out, so with a base of 200 the first retry shifts by 0 and
    // waits 200 ms, and the third shifts by 2 and waits 800 ms.
    ++m_retries;
    m_retryTimer->start(delayMs);
}

QCoro::Task<> DevicesController::runBuild() {
    QPointer<DevicesController> self(this);
    m_running = true;
    std::optional<RemoteDevices> result;
    std::exception_ptr failure;
    try {
        result = co_await build();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the wait; from here on members are used, so
    // the coroutine must end first.
    if (!self) co_return;
    m_running = false;
    // Compared before the move below overwrites m_list. A failed build has no result, so the last
    // good list stays in place beside the error.
    const bool listChangedNow = result && result != m_list;
    // Two failures in a row count as a change too, because the stored exceptions are not compared.
    const bool errorChangedNow = bool(failure) || bool(m_error);
    if (result) m_list = std::move(result);
    m_error = failure;
    const bool again = std::exchange(m_again, false);
    // A waiting request takes precedence over a retry, since it starts a build at once. A base of
    // 0 turns retries off.
    const bool retry = failure && !again && m_retryBaseMs > 0 && m_retries < kMaxRetries;
    if (!failure) m_retries = 0;
    m_loading = again || retry;
    if (listChangedNow) Q_EMIT listChanged();
    if (errorChangedNow) Q_EMIT errorChanged();
    Q_EMIT loadingChanged();
    Q_EMIT stateChanged();
    Q_EMIT buildFinished();
    if (again)
        startBuild();
    else if (retry)
        scheduleRetry();
}

// Waits while a build is running and looks again after each one ends. A retry that is still
// waiting for its timer doesn't count as running.
QCoro::Task<> DevicesController::settled() {
    QPointer<DevicesController> self(this);
    while (self && m_running) {
        Latch finished;
        connect(this, &DevicesController::buildFinished, &finished, &Latch::open);
        co_await finished.wait();
    }
}

QCoro::Task<RemoteDevices> DevicesController::build() {
    QPointer<DevicesController> self(this);
    const CompanionConnection companion = m_companion();
    std::optional<RemoteDevice> companionEntry;
    if (companion.connected) {
        // The phone goes by the name it announced; a phone reached by a typed address, by it.
        // A phone app that speaks only plain HTTP says so in the picker.
        const QString label =
            (companion.name.isEmpty()
                 ? QStringLiteral("Phone \u00B7 Wi-Fi (") + companion.host + QLatin1Char(')')
                 : companion.name + QStringLiteral(" \u00B7 Wi-Fi")) +
            (companion.encrypted ? QString() : QStringLiteral(" \u00B7 Not encrypted"));
        companionEntry = RemoteDevice{QStringLiteral("wifi:") + companion.host,
                                      label,
                                      RemoteKind::Wifi,
                                      true,
                                      std::nullopt,
                                      false};
    }

    // Holding the shared pointer keeps this service alive across the waits below, even if the
    // provider hands out another one meanwhile.
    const std::shared_ptr<AdbService> adb = m_adb();
    AdbDevices rows;
    try {
        rows = co_await adb->phones().devices();
    } catch (const AdbNotFoundException &) {
        // Without adb a connected companion phone still makes a valid list, so the build succeeds
        // and no missing tool is reported.
        if (companionEntry) co_return RemoteDevices{*companionEntry};
        throw;
    }
    if (!self) co_return RemoteDevices{};

    // Drop stale rows; a stale TCP connection is also forgotten and disconnected.
    AdbDevices kept;
    for (const AdbDevice &row : rows) {
        // A USB row that is not online, such as an unauthorized phone, is kept so that it can be
        // listed; a TCP row in the same state is dropped.
        const bool stale =
            row.state == QLatin1String("offline") || (isTcp(row.serial) && !row.online);
        if (!stale) {
            kept.append(row);
            continue;
        }
        if (isTcp(row.serial)) {
            // Forgetting the key makes the hardware id be asked again if this address comes back,
            // perhaps for another phone.
            m_groupKeys.remove(row.serial);
            startDetached(adb->phones().disconnect(row.serial));
        }
    }

    // Group the rows by hardware serial, in the order groups first appear.
    QStringList groupOrder;
    QHash<QString, AdbDevices> groups;
    QSet<QString> online;
    for (const AdbDevice &row : kept) {
        // The serial stands in as the key for a row that is not online, and is not cached, so the
        // hardware id is asked once the phone is online.
        QString key = row.serial;
        if (row.online) {
            auto cached = m_groupKeys.constFind(row.serial);
            if (cached != m_groupKeys.cend()) {
                key = *cached;
            } else {
                const auto id = co_await adb->phones().hardwareId(row.serial);
                if (!self) co_return RemoteDevices{};
                key = id.value_or(row.serial);
                m_groupKeys.insert(row.serial, key);
            }
            // A phone that has just connected gets rid of what pushes to it left behind when
            // it went away.
            online.insert(row.serial);
            // m_online still holds the serials of the previous pass, so the cleanup runs when a
            // phone appears and not on each rebuild.
            if (!m_online.contains(row.serial))
                startDetached(adb->transfers().removeLeftParts(
                    row.serial, key == row.serial ? QString() : key));
        }
        if (!groups.contains(key)) groupOrder.append(key);
        groups[key].append(row);
    }
    m_online = online;

    RemoteDevices list;
    for (const QString &key : groupOrder) {
        AdbDevices group = groups.value(key);
        // Puts USB rows before TCP rows, so a phone attached both ways is represented by its USB
        // serial and labelled "USB (+Wi-Fi)".
        std::stable_sort(group.begin(), group.end(), [](const AdbDevice &a, const AdbDevice &b) {
            return !isTcp(a.serial) && isTcp(b.serial);
        });
        const AdbDevice &representative = group.first();
        QString suffix = QStringLiteral(" \u00B7 USB");
        if (isTcp(representative.serial))
            suffix = QStringLiteral(" \u00B7 Wi-Fi");
        else if (std::any_of(group.begin(), group.end(),
                             [](const AdbDevice &d) { return isTcp(d.serial); }))
            suffix = QStringLiteral(" \u00B7 USB (+Wi-Fi)");

        bool companionApp = false;
        auto cached = m_companionInstalled.constFind(representative.serial);
        if (cached != m_companionInstalled.cend()) {
            // Asked once per serial and then cached; a phone that is not online is left uncached,
            // so it is asked later.
            companionApp = *cached;
        } else if (representative.online) {
            companionApp = co_await adb->phones().isAppInstalled(representative.serial);
            if (!self) co_return RemoteDevices{};
            m_companionInstalled.insert(representative.serial, companionApp);
        }
        // The id is built from the group key and not from the serial in use, so a choice holds
        // when the same phone moves between USB and Wi-Fi.
        list.append(RemoteDevice{QStringLiteral("adb:") + key, representative.model + suffix,
                                 RemoteKind::Adb, representative.online, representative.serial,
                                 companionApp});
    }
    if (companionEntry) list.append(*companionEntry);
    co_return list;
}

QString DevicesController::errorMessage() const {
    if (!m_error) return {};
    try {
        std::rethrow_exception(m_error);
    } catch (const AdbException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("adb error: ") + errorText(e);
    }
    return {};
}

bool DevicesController::isToolMissing() const {
    return missingTool().has_value();
}

QString DevicesController::missingChosenAdb() const {
    const auto missing = missingTool();
    return missing ? *missing : QString();
}

// Holds a value whenever the stored error is a missing adb, even if the path in it is empty; that
// is why isToolMissing tests for a value and not for text.
std::optional<QString> DevicesController::missingTool() const {
    if (!m_error) return std::nullopt;
    try {
        std::rethrow_exception(m_error);
    } catch (const AdbNotFoundException &e) {
        return e.chosenPath();
    } catch (...) {
    }
    return std::nullopt;
}

void SelectedDeviceId::set(std::optional<QString> id) {
    if (id == m_id) return;
    m_id = std::move(id);
    Q_EMIT changed();
}

SelectedDevice::SelectedDevice(DevicesController *devices, SelectedDeviceId *id, QObject *parent)
    : QObject(parent), m_devices(devices), m_id(id) {
    connect(devices, &DevicesController::listChanged, this, &SelectedDevice::recompute);
    connect(id, &SelectedDeviceId::changed, this, &SelectedDevice::recompute);
    m_device = resolve(devices->currentList(), id->id());
}

// An id that is unlisted or unauthorized falls back to the first authorized phone. The chosen id
// itself is not changed, so with B chosen and gone A is used, and B is selected again once it
// returns.
std::optional<RemoteDevice> SelectedDevice::resolve(const RemoteDevices &list,
                                                    const std::optional<QString> &id) {
    if (id) {
        for (const RemoteDevice &device : list)
            if (device.id == *id && device.authorized) return device;
    }
    for (const RemoteDevice &device : list)
        if (device.authorized) return device;
    return std::nullopt;
}

// Many list changes leave the selected phone as it was; the comparison keeps those from reaching
// listeners.
void SelectedDevice::recompute() {
    auto next = resolve(m_devices->currentList(), m_id->id());
    if (next == m_device) return;
    m_device = std::move(next);
    Q_EMIT changed();
}

}  // namespace velomere
