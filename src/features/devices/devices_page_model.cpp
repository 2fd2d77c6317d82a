/*
 * Shows the phones connected through adb and the saved ones, and runs the actions on them. load()
 * asks adb for its devices, saves those reached over TCP and passes the rows to setDevices(),
 * which signals only when they differ. Switching, disconnecting and reconnecting go through run(),
 * which marks the page busy, awaits the work, reports the result and loads again; forgetting has
 * its own path. The coroutines can outlive the page, so they work on copies and guarded pointers.
 */
#include "features/devices/devices_page_model.h"

#include <QPointer>

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "features/browser/devices_controller.h"
#include "features/common/job_tracker.h"
#include "features/devices/known_devices.h"
#include "features/wireless_client/wireless_providers.h"

namespace velomere {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// The colon of a host:port serial is the whole test; a serial without one is treated as USB.
bool isTcp(const QString &serial) {
    return serial.contains(QLatin1Char(':'));
}

// Compares position by position, so the same phones in another order count as a change.
bool sameRows(const AdbDevices &a, const AdbDevices &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].serial != b[i].serial || a[i].model != b[i].model || a[i].online != b[i].online ||
            a[i].state != b[i].state)
            return false;
    }
    return true;
}

// The saved phones outlive every page in the app; tests end them earlier, so the actions,
// which may outlive their page, check them after each wait.
using Known = QPointer<KnownDevicesController>;

// Parameters are taken by value because a coroutine keeps copies of them across its waits, while a
// reference could outlive what it refers to.
QCoro::Task<> switchAction(std::shared_ptr<AdbService> adb, Known known, QString serial,
                           QString model) {
    // From here on the phone is known by its new network address; the USB serial is no use for
    // finding it again later.
    const QString address = co_await adb->wireless().goWireless(serial);
    const std::optional<QString> hwId = co_await adb->phones().hardwareId(address);
    if (!known) co_return;
    co_await known->remember(address, model, hwId.value_or(QString()));
}

QCoro::Task<> disconnectAction(std::shared_ptr<AdbService> adb, QString serial) {
    // What adb answers is not examined: the reload shows whether the phone went.
    co_await adb->phones().disconnect(serial);
}

QCoro::Task<> reconnectAction(std::shared_ptr<AdbService> adb, Known known, KnownWifiDevice saved,
                              std::stop_token stop) {
    // Without a hardware id there is nothing to recognise the phone by at another address, so the
    // saved one is tried as it is.
    if (saved.hwId.isEmpty()) {
        co_await adb->wireless().connect(saved.hostPort);
        co_return;
    }
    const std::optional<QString> found =
        co_await adb->wireless().reconnectByHardwareId(saved.hwId, saved.hostPort, stop);
    // On the page friendly() recognises "Couldn't find" and shows kReach in place of this text.
    if (!found)
        throw Exception(QStringLiteral("Couldn't find %1 on the network. Plug in the cable to "
                                       "reconnect, or check it is on the same Wi-Fi.")
                            .arg(saved.label));
    // A phone found at another port or host is saved under the new address with its old label and
    // id; one found where it was needs no saving.
    if (*found != saved.hostPort && known)
        co_await known->remember(*found, saved.label, saved.hwId);
}

}  // namespace

DevicesPageModel::DevicesPageModel(Deps deps, QObject *parent) : QObject(parent) {
    attach(std::move(deps));
}

void DevicesPageModel::attach(Deps deps) {
    m_deviceList = deps.devices;
    m_companion = deps.companion;
    m_known = deps.knownDevices;
    m_adbService = std::move(deps.adbService);
    m_jobs = deps.jobs;
    // A finished rebuild of the merged list (a tick or a refresh) is the cue to reload; while
    // an action runs, its own reload follows when it ends.
    connect(m_deviceList, &DevicesController::buildFinished, this, [this] {
        if (!m_busy) reload();
    });
    // The companion connection is not among the adb rows but counts for showNoDevices(), hence the
    // second signal.
    connect(m_companion, &WirelessConnectionController::stateChanged, this, [this] {
        Q_EMIT companionChanged();
        Q_EMIT emptinessChanged();
    });
    connect(m_known, &KnownDevicesController::stateChanged, this, &DevicesPageModel::savedChanged);
    // The connected rows carry a saved flag read from this list, so they change with it too.
    connect(m_known, &KnownDevicesController::stateChanged, this,
            &DevicesPageModel::devicesChanged);
    reload();
}

DevicesPageModel::~DevicesPageModel() {
    // Asks a running scan to stop. The coroutine in run() may resume after this object is gone,
    // and then skips everything that touches the page.
    if (m_job) m_job->requestStop();
}

void DevicesPageModel::cancel() {
    if (m_job) m_job->requestStop();
}

QVariantList DevicesPageModel::devicesForQml() const {
    QVariantList out;
    for (const AdbDevice &row : m_devices) {
        const bool tcp = isTcp(row.serial);
        QString subtitle =
            (tcp ? QStringLiteral("Wi-Fi") : QStringLiteral("USB")) + kDot + row.serial;
        if (!row.online) subtitle += kDot + row.state;
        // Being offline is tested first, so a USB phone that is not ready gets Approve. An online
        // phone gets Disconnect over TCP and SwitchToWifi over USB.
        const PhoneRowAction::Kind trailing = !row.online ? PhoneRowAction::Approve
                                              : tcp       ? PhoneRowAction::Disconnect
                                                          : PhoneRowAction::SwitchToWifi;
        // A saved phone connected now is listed here rather than under the saved ones; the
        // row says it is saved and offers to forget it.
        const bool saved = tcp && std::any_of(m_known->state().begin(), m_known->state().end(),
                                              [&](const KnownWifiDevice &known) {
                                                  return known.hostPort == row.serial;
                                              });
        out.append(QVariant::fromValue(ConnectedPhoneRow{
            row.serial, row.model, tcp, row.online, row.state,
            tcp ? QStringLiteral("wifi") : QStringLiteral("usb"), subtitle, trailing, saved}));
    }
    return out;
}

bool DevicesPageModel::companionConnected() const {
    return m_companion->state().connected;
}

QString DevicesPageModel::companionSubtitle() const {
    const WirelessState &state = m_companion->state();
    return QStringLiteral("Wi-Fi") + kDot + state.host +
           (state.encrypted ? QString() : kDot + QStringLiteral("Not encrypted"));
}

bool DevicesPageModel::showNoDevices() const {
    return m_devices.isEmpty() && !companionConnected();
}

QVariantList DevicesPageModel::savedForQml() const {
    QVariantList out;
    for (const KnownWifiDevice &saved : m_known->state()) {
        // A phone connected over TCP right now is listed above, under "Connected".
        const bool connected = std::any_of(m_devices.begin(), m_devices.end(), [&](const auto &d) {
            return isTcp(d.serial) && d.serial == saved.hostPort;
        });
        if (connected) continue;
        out.append(
            QVariant::fromValue(SavedPhoneRow{saved.hostPort, saved.label, saved.hwId,
                                              QStringLiteral("Saved") + kDot + saved.hostPort}));
    }
    return out;
}

void DevicesPageModel::reload() {
    startDetached(load());
}

QCoro::Task<> DevicesPageModel::load() {
    QPointer<DevicesPageModel> self(this);
    Known known = m_known;
    const auto adb = m_adbService();
    // Remembers how many forgets had begun when this load started. If it starts at 4 and
    // runForget() raises the count to 5, the adb answer may still contain the forgotten phone, and
    // going on would save it again. The load that runForget() starts itself reads 5 and carries
    // on.
    const quint64 forgets = m_forgets;
    // With the page gone this is false, so phones already found are still saved; only the rows are
    // not updated.
    const auto stale = [&] { return self && self->m_forgets != forgets; };
    try {
        const AdbDevices rows = co_await adb->phones().devices();
        if (stale()) co_return;
        AdbDevices kept;
        for (const AdbDevice &row : rows) {
            // TCP rows that are not online are left out, while USB rows stay in any state because
            // the page offers Approve for them.
            if (!isTcp(row.serial) || row.online) kept.append(row);
        }
        // Every phone seen connected over TCP is saved, so that it can be reconnected later.
        for (const AdbDevice &row : std::as_const(kept)) {
            if (!isTcp(row.serial)) continue;
            const std::optional<QString> hwId = co_await adb->phones().hardwareId(row.serial);
            // Tested after the wait and right before saving, since a forget may have begun while
            // the hardware id was being read.
            if (!known || stale()) co_return;
            co_await known->remember(row.serial, row.model, hwId.value_or(QString()));
        }
        if (self && !stale()) self->setDevices(std::move(kept));
    } catch (const AdbNotFoundException &) {
        // Without adb the list is simply empty. Other errors keep the rows already shown and put
        // up a message.
        if (self) self->setDevices({});
    } catch (const std::exception &error) {
        if (self) self->setMessage(errorText(error));
    }
}

// Expects the caller to have checked m_busy. `label` is shown while the action runs and `doneText`
// is reported if it succeeds. With a job the action can be cancelled; without one it is awaited
// directly.
QCoro::Task<> DevicesPageModel::run(QString label, QString doneText, Action action,
                                    QPointer<Job> job) {
    QPointer<DevicesPageModel> self(this);
    QPointer<DevicesController> list = m_deviceList;
    // Makes the job reachable for cancel() and the destructor while it runs.
    m_job = job;
    setBusy(true);
    setMessage(label);
    std::optional<QString> outcome;
    if (job) {
        // Listed, the job stays with the list once it ended; the page's own goes with the scan.
        const bool listed = m_jobs;
        // The tracker becomes the job's parent, so a listed job no longer depends on the page's
        // lifetime.
        if (listed) m_jobs->add(job);
        QCoro::Task<Job::Outcome> running = job->run(action());
        const Job::Outcome ended = co_await std::move(running);
        // An outcome that stays empty means success. The job may be deleted during the wait, so
        // the lines below check it before reading it.
        if (ended == Job::Outcome::Cancelled) outcome = QStringLiteral("Scan cancelled");
        if (ended == Job::Outcome::Failed && job) outcome = friendly(job->error());
        if (ended == Job::Outcome::Done && job) job->setResult(doneText);
        if (job && !listed) job->deleteLater();
    } else {
        try {
            co_await action();
        } catch (const std::exception &error) {
            outcome = friendly(errorText(error));
        }
    }
    if (self) {
        m_job = nullptr;
        // On success this clears the progress text, as the outcome is empty; a failure or
        // cancellation stays on show.
        setMessage(outcome);
        setBusy(false);
        Q_EMIT reported(outcome.value_or(doneText));
        // Rebuilds that finished while the page was busy did not reload it, so this load catches
        // up with them.
        co_await load();
    }
    // Runs even when the page is gone, because the merged list is used beyond it and the action
    // may have changed what is connected.
    if (list) list->refresh();
}

// Turns an error into text for the page: known connection failures become kReach, and the rest
// lose their exception prefix. "AdbException: device offline" becomes "device offline".
QString DevicesPageModel::friendly(const QString &errorText) {
    static const QStringList exact{QStringLiteral("timed out"), QStringLiteral("failed to connect"),
                                   QStringLiteral("Connection refused"),
                                   QStringLiteral("unable to connect"),
                                   QStringLiteral("Couldn't find")};
    for (const QString &needle : exact) {
        if (errorText.contains(needle)) return kReach;
    }
    const QString lower = errorText.toLower();
    // The space before "ip" keeps words such as "skip" or "zip" from matching.
    if (lower.contains(QLatin1String("wi-fi")) || lower.contains(QLatin1String(" ip")))
        return kReach;
    QString text = errorText;
    // The longer prefix has to go first: taking "Exception: " out of "AdbException: x" would leave
    // "Adbx". The numbers 14 and 11 are the lengths of the two prefixes.
    const qsizetype adb = text.indexOf(QLatin1String("AdbException: "));
    if (adb >= 0) text.remove(adb, 14);
    const qsizetype general = text.indexOf(QLatin1String("Exception: "));
    if (general >= 0) text.remove(general, 11);
    return text;
}

// Returns a copy, so a caller can go on using it after a load has replaced m_devices.
std::optional<AdbDevice> DevicesPageModel::deviceWithSerial(const QString &serial) const {
    for (const AdbDevice &row : m_devices) {
        if (row.serial == serial) return row;
    }
    return std::nullopt;
}

// Returns at once; the outcome arrives through the message, busy and reported signals.
void DevicesPageModel::switchToWifi(const QString &serial) {
    startDetached(runSwitchToWifi(serial));
}

void DevicesPageModel::disconnectDevice(const QString &serial) {
    startDetached(runDisconnect(serial));
}

void DevicesPageModel::reconnect(const QString &hostPort) {
    startDetached(runReconnect(hostPort));
}

void DevicesPageModel::forget(const QString &hostPort) {
    startDetached(runForget(hostPort));
}

void DevicesPageModel::disconnectCompanion() {
    if (m_companion) m_companion->disconnect();
}

QCoro::Task<> DevicesPageModel::runSwitchToWifi(QString serial) {
    const std::optional<AdbDevice> row = deviceWithSerial(serial);
    // The phone may have gone since its row was drawn, and a second action during a running one is
    // ignored.
    if (!row || m_busy) co_return;
    const auto adb = m_adbService();
    Known known = m_known;
    const QString model = row->model;
    // The lambda merely starts switchAction(), which copies its arguments. Were the lambda itself
    // a coroutine, its captures would vanish with it while the work was still waiting.
    const Action action = [adb, known, serial, model] {
        return switchAction(adb, known, serial, model);
    };
    co_await run(QStringLiteral("Switching %1 to Wi-Fi\u2026").arg(model),
                 QStringLiteral("Switched %1 to Wi-Fi").arg(model), action);
}

QCoro::Task<> DevicesPageModel::runDisconnect(QString serial) {
    const std::optional<AdbDevice> row = deviceWithSerial(serial);
    if (!row || m_busy) co_return;
    const auto adb = m_adbService();
    const Action action = [adb, serial] { return disconnectAction(adb, serial); };
    co_await run(QStringLiteral("Disconnecting %1\u2026").arg(row->model),
                 QStringLiteral("Disconnected %1").arg(row->model), action);
}

QCoro::Task<> DevicesPageModel::runReconnect(QString hostPort) {
    if (m_busy) co_return;
    const QList<KnownWifiDevice> &savedList = m_known->state();
    const auto saved = std::find_if(savedList.begin(), savedList.end(),
                                    [&](const auto &d) { return d.hostPort == hostPort; });
    if (saved == savedList.end()) co_return;
    const auto adb = m_adbService();
    Known known = m_known;
    // Copied because the saved list can change during the waits, which would leave the iterator
    // pointing at nothing valid.
    const KnownWifiDevice device = *saved;
    // Only a search by hardware id scans the network; a plain connect is one short adb call.
    QPointer<Job> job =
        device.hwId.isEmpty()
            ? nullptr
            : new Job(QStringLiteral("Reconnect %1 on the network").arg(device.label), this);
    if (job) job->setActivity(QStringLiteral("Looking for %1").arg(device.label));
    // A default token can never be stopped, which suits the plain connect that has no job.
    const std::stop_token stop = job ? job->stopToken() : std::stop_token();
    const Action action = [adb, known, device, stop] {
        return reconnectAction(adb, known, device, stop);
    };
    co_await run(QStringLiteral("Reconnecting %1\u2026").arg(device.label),
                 QStringLiteral("Reconnected %1").arg(device.label), action, job);
}

QCoro::Task<> DevicesPageModel::runForget(QString hostPort) {
    if (m_busy) co_return;
    // Raised before the first wait, so that loads already under way give up instead of saving the
    // phone again.
    ++m_forgets;
    QPointer<DevicesPageModel> self(this);
    Known known = m_known;
    QPointer<DevicesController> list = m_deviceList;
    const auto adb = m_adbService();
    try {
        // Disconnecting comes before forgetting, because a load that still found the phone online
        // would save it once more.
        co_await adb->phones().disconnect(hostPort);
    } catch (...) {
        // Forgetting does not depend on the phone being reachable.
    }
    if (!known) co_return;
    try {
        co_await known->forget(hostPort);
    } catch (const std::exception &error) {
        // A failed forget is shown, and the reload and refresh below still follow.
        if (self) self->setMessage(errorText(error));
    }
    if (self) co_await self->load();
    if (list) list->refresh();
}

void DevicesPageModel::setDevices(AdbDevices devices) {
    // Equal rows end here without signals, so the repeated reloads do not make the views rebuild
    // their lists.
    if (sameRows(devices, m_devices)) return;
    m_devices = std::move(devices);
    Q_EMIT devicesChanged();
    Q_EMIT emptinessChanged();
    // savedForQml() hides the phones that are connected, so the saved list changes with the
    // connected one.
    Q_EMIT savedChanged();
}

void DevicesPageModel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void DevicesPageModel::setMessage(std::optional<QString> message) {
    if (message == m_message) return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

}  // namespace velomere
