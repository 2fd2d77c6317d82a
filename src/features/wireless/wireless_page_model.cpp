/*
 * Drives the wireless page: a button's slot starts a coroutine detached, and its outcome comes
 * back through properties and their change signals. The one-shot actions take the adb service and
 * the inputs first, then go through run, which holds the busy flag, turns a result or an exception
 * into the message, and refreshes the phone list on success. QR pairing runs as a job instead, and
 * the search for pairing phones is a polling loop ended by a stop token. The page can be destroyed
 * during a wait, so the coroutines that touch it afterwards check a QPointer to it first.
 */
#include "features/wireless/wireless_page_model.h"

#include <QPointer>

#include <algorithm>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "features/browser/devices_controller.h"
#include "features/common/job_tracker.h"
#include "features/devices/known_devices.h"

namespace velomere {

namespace {

// The parameters are taken by value because the coroutine's frame has to own them across the wait.
// The shared pointer also keeps this adb service alive if the page moves on to another one
// meanwhile.
QCoro::Task<QString> makeWirelessAction(std::shared_ptr<AdbService> adb, QString serial) {
    const QString address = co_await adb->wireless().goWireless(serial);
    co_return QStringLiteral("Connected wirelessly at ") + address;
}

// adb names a phone connected without a port by its address on adb's own port.
QString serialOf(const QString &address) {
    // For example "phone.local" becomes "phone.local:5555", while "phone.local:37000" stays as it
    // is.
    return address.contains(QLatin1Char(':')) ? address : address + QStringLiteral(":5555");
}

// Connects to a typed address and saves the phone with the saved Wi-Fi devices, so that it can
// be reconnected with one tap once it drops. The store outlives every page in the app; tests
// end it earlier, so it is checked after each wait.
QCoro::Task<QString> connectAction(QPointer<KnownDevicesController> known,
                                   std::shared_ptr<AdbService> adb, QString address) {
    // An exception from this call ends the coroutine here, so a phone that could not be connected
    // is not saved.
    const QString answer = co_await adb->wireless().connect(address);
    const QString serial = serialOf(address);
    QString label = serial;
    const AdbDevices rows = co_await adb->phones().devices();
    // The serial doubles as the label when no row of the device list matches it.
    for (const AdbDevice &row : rows) {
        if (row.serial == serial) label = row.model;
    }
    // A missing hardware id does not stop the saving; an empty string is stored in its place.
    const std::optional<QString> hwId = co_await adb->phones().hardwareId(serial);
    if (known) co_await known->remember(serial, label, hwId.value_or(QString()));
    co_return answer;
}

// A phone paired and connected, saved for one-tap reconnect; the sentence that says so.
QCoro::Task<QString> savePaired(QPointer<KnownDevicesController> known, PairedPhone phone) {
    // With the store gone the saving is skipped, and the sentence is still returned.
    if (known) co_await known->remember(phone.address, phone.model, phone.hardwareId);
    co_return QStringLiteral("Paired and connected %1 at %2; saved for reconnecting")
        .arg(phone.model, phone.address);
}

// Pairing by code, then connecting and saving where the phone announced its connection port.
QCoro::Task<QString> pairAction(QPointer<KnownDevicesController> known,
                                std::shared_ptr<AdbService> adb, QString address, QString code,
                                PairingWaits waits) {
    const PairingReport ignore = [](const QString &) {};
    const PairedPhone phone = co_await pairByCode(adb, address, code, ignore, {}, waits);
    // An empty address means that pairing worked but no connection port was found. There is
    // nothing to connect to or save then, so the user is told how to go on by hand.
    if (phone.address.isEmpty())
        co_return QStringLiteral(
            "Paired with %1. Connect with the IP address and port shown "
            "under Wireless debugging")
            .arg(address);
    co_return co_await savePaired(known, phone);
}

// The body of a QR pairing job: its steps become the job's activity and the page's step.
QCoro::Task<> qrPairingWork(std::shared_ptr<AdbService> adb, QPointer<KnownDevicesController> known,
                            QrPairingSecret secret, PairingReport report, PairingWaits waits,
                            QPointer<Job> job) {
    // Without a job the token is a default one, which never reports a stop.
    const std::stop_token stop = job ? job->stopToken() : std::stop_token();
    const PairedPhone phone = co_await pairByQrCode(adb, secret, report, stop, waits);
    const QString result = co_await savePaired(known, phone);
    // The job may have been deleted during the waits, so it is checked again. An exception above
    // skips this line and leaves the job without a result.
    if (job) job->setResult(result);
}

// adb answers in lower case ("connected to 127.0.0.1:5555"); the page speaks in sentences.
QString sentenceCase(QString text) {
    // The check comes first because an empty text has no first character to index.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

WirelessPageModel::WirelessPageModel(Deps deps, QObject *parent) : QObject(parent) {
    attach(std::move(deps));
}

WirelessPageModel::~WirelessPageModel() {
    // A job listed with the tracker is not a child of the page and would go on pairing after it.
    // The search holds its own copy of the stop token, so it sees the request below even once the
    // page is gone.
    if (m_pairingJob) m_pairingJob->requestStop();
    m_searchStop.request_stop();
}

// Call it once only: a second call would connect the selection's signals a second time.
void WirelessPageModel::attach(Deps deps) {
    m_jobs = deps.jobs;
    m_selected = deps.selected;
    m_devices = deps.devices;
    m_adbService = std::move(deps.adbService);
    m_known = deps.knownDevices;
    if (m_selected) {
        connect(m_selected, &SelectedDevice::changed, this, &WirelessPageModel::selectionChanged);
        // Once asked, whether pairing can replace "Make wireless" follows the phone chosen.
        connect(m_selected, &SelectedDevice::changed, this, [this] {
            if (m_checksPairing) checkPairing();
        });
    }
}

std::optional<QString> WirelessPageModel::usbSerial() const {
    if (!m_selected) return std::nullopt;
    const std::optional<RemoteDevice> &device = m_selected->device();
    // A colon marks a serial that is a network address, such as "phone.local:5555"; that phone is
    // wireless already and does not count as one on USB.
    if (!device || device->kind != RemoteKind::Adb || !device->serial ||
        device->serial->contains(QLatin1Char(':')))
        return std::nullopt;
    return device->serial;
}

QString WirelessPageModel::makeWirelessText() const {
    if (!usbSerial()) return QStringLiteral("Select a USB device first");
    // m_selected and its device can be used unchecked here, because usbSerial gives a value only
    // when both are present.
    return QStringLiteral("Make \"") + m_selected->device()->label + QStringLiteral("\" wireless");
}

void WirelessPageModel::makeWireless() {
    startDetached(runMakeWireless());
}

void WirelessPageModel::connectTo(const QString &address) {
    startDetached(runConnect(address));
}

void WirelessPageModel::pair(const QString &address, const QString &code) {
    startDetached(runPair(address, code));
}

QCoro::Task<> WirelessPageModel::runMakeWireless() {
    // The serial of the moment the button is pressed: the selection may move meanwhile.
    const std::optional<QString> serial = usbSerial();
    // The busy check must come before the first wait. run sets the flag before it suspends, so a
    // second press finds it set and is dropped.
    if (!serial || m_busy) co_return;
    // The service is fetched once per action, so one action keeps to the same service from start
    // to end.
    const auto adb = m_adbService();
    const QString target = *serial;
    // The lambda is not a coroutine itself: it passes its captures on as arguments, which the
    // coroutine copies into its own frame.
    const Action action = [adb, target] { return makeWirelessAction(adb, target); };
    co_await run(action);
}

QCoro::Task<> WirelessPageModel::runConnect(QString address) {
    if (m_busy) co_return;
    const auto adb = m_adbService();
    // Spaces around a pasted address would otherwise end up in the serial that is compared with
    // adb's list and saved.
    const QString target = address.trimmed();
    const QPointer<KnownDevicesController> known = m_known;
    const Action action = [known, adb, target] { return connectAction(known, adb, target); };
    co_await run(action);
}

QCoro::Task<> WirelessPageModel::runPair(QString address, QString code) {
    if (m_busy) co_return;
    const auto adb = m_adbService();
    const QString target = address.trimmed();
    const QString pairingCode = code.trimmed();
    const QPointer<KnownDevicesController> known = m_known;
    const PairingWaits waits = m_waits.pairing;
    const Action action = [known, adb, target, pairingCode, waits] {
        return pairAction(known, adb, target, pairingCode, waits);
    };
    co_await run(action);
}

void WirelessPageModel::startQrPairing() {
    startDetached(runQrPairing());
}

void WirelessPageModel::cancelPairing() {
    if (m_pairingJob) m_pairingJob->requestStop();
}

QCoro::Task<> WirelessPageModel::runQrPairing() {
    // A pairing does not start while another QR pairing or a busy action is under way.
    if (m_pairingJob || m_busy) co_return;
    QPointer<WirelessPageModel> self(this);
    QPointer<DevicesController> devices = m_devices;
    const QrPairingSecret secret = QrPairingSecret::random();
    QPointer<Job> job = new Job(QStringLiteral("Pair a phone by QR code"));
    // The tracker owns the job when there is one; otherwise the page becomes its parent. The
    // clean-up at the end of this method follows the same split.
    if (m_jobs)
        m_jobs->add(job);
    else
        job->setParent(this);
    m_pairingJob = job;
    m_qrText = secret.qrText();
    setMessage(std::nullopt);
    setPairingStep(QString());
    // Sent explicitly because setPairingStep stays silent when the step was already empty, and the
    // QR text and the job have changed in any case.
    Q_EMIT pairingChanged();
    // The job and the page can each go before the other, so each is checked on its own.
    const PairingReport report = [self, job](const QString &step) {
        if (job) job->setActivity(step);
        if (self) self->setPairingStep(step);
    };
    QCoro::Task<Job::Outcome> running =
        job->run(qrPairingWork(m_adbService(), m_known, secret, report, m_waits.pairing, job));
    const Job::Outcome ended = co_await std::move(running);
    // Done before the check on the page, so that the phone list shows the new phone even if the
    // page was closed meanwhile.
    if (ended == Job::Outcome::Done && devices) devices->refresh();
    if (!self) co_return;
    // Stays empty when the job is gone before its result or error could be read; the message is
    // then cleared.
    std::optional<QString> outcome;
    if (ended == Job::Outcome::Done && job) outcome = job->result();
    if (ended == Job::Outcome::Cancelled) outcome = QStringLiteral("Pairing cancelled");
    if (ended == Job::Outcome::Failed && job) outcome = job->error();
    if (!m_jobs && job) job->deleteLater();
    // Reset by hand because a tracked job can live on after it ends, and qrPairing would stay
    // true. The step is cleared directly so that one signal covers all three changes.
    m_pairingJob = nullptr;
    m_qrText.clear();
    m_pairingStep.clear();
    Q_EMIT pairingChanged();
    setMessage(outcome);
}

QVariantList WirelessPageModel::pairingPhones() const {
    QVariantList out;
    for (const MdnsService &service : m_pairingServices)
        out.append(QVariant::fromValue(PairingPhone{service.name, service.address()}));
    return out;
}

bool WirelessPageModel::offersPairing(const QString &address) const {
    return std::any_of(m_pairingServices.begin(), m_pairingServices.end(),
                       [&](const MdnsService &service) { return service.address() == address; });
}

void WirelessPageModel::searchPairingPhones() {
    startDetached(runSearch());
}

QCoro::Task<> WirelessPageModel::runSearch() {
    // A new search replaces one under way.
    m_searchStop.request_stop();
    // A stop source cannot be reset once stopped, so each search gets a new one. The local token
    // stays tied to this search even after the member is replaced.
    m_searchStop = std::stop_source();
    const std::stop_token stop = m_searchStop.get_token();
    QPointer<WirelessPageModel> self(this);
    const auto adb = m_adbService();
    const Waits waits = m_waits;
    m_searching = true;
    Q_EMIT pairingPhonesChanged();
    // With the default waits adb is asked up to 30 times: at once, then after each of 29 pauses of
    // 1000 ms.
    for (int poll = 0; poll < waits.listPolls && !stop.stop_requested(); ++poll) {
        if (poll > 0) co_await delay(waits.listPollMs);
        // Returns without endSearch, because a stopped search was either replaced by one that now
        // owns the searching flag, or its page is gone.
        if (!self || stop.stop_requested()) co_return;
        MdnsServices listed;
        QString problem;
        try {
            const MdnsServices services = co_await adb->wireless().mdnsServices();
            for (const MdnsService &service : services) {
                if (service.type == MdnsService::kPairingType) listed.append(service);
            }
        } catch (const std::exception &error) {
            problem = errorText(error);
        }
        if (!self || stop.stop_requested()) co_return;
        // An unchanged answer sends no signal, so the list is not rebuilt at each poll. After an
        // error `listed` is empty, which clears the phones shown before.
        const bool changed = listed != m_pairingServices || problem != m_discoveryProblem;
        m_pairingServices = listed;
        m_discoveryProblem = problem;
        if (changed) Q_EMIT pairingPhonesChanged();
        // Nothing will change while adb cannot browse.
        if (!problem.isEmpty()) break;
    }
    if (self && !stop.stop_requested()) endSearch();
}

void WirelessPageModel::endSearch() {
    m_searching = false;
    Q_EMIT pairingPhonesChanged();
}

void WirelessPageModel::checkPairing() {
    // From now on the handler set up in attach repeats the check when the selection changes.
    m_checksPairing = true;
    startDetached(runCheckPairing());
}

QCoro::Task<> WirelessPageModel::runCheckPairing() {
    QPointer<WirelessPageModel> self(this);
    const std::optional<QString> serial = usbSerial();
    const auto adb = m_adbService();
    // Stays false without a USB phone, with an unknown or lower API level (29, say), or when
    // checkMdns throws.
    bool can = false;
    if (serial) {
        const std::optional<int> sdk = co_await adb->phones().sdkLevel(*serial);
        // Wireless debugging came with Android 11 (API level 30).
        if (sdk && *sdk >= 30) {
            try {
                co_await adb->wireless().checkMdns();
                can = true;
            } catch (const std::exception &) {
            }
        }
    }
    if (!self || can == m_canOfferPairing) co_return;
    m_canOfferPairing = can;
    // canOfferPairing and makeWirelessNote are announced to QML by this signal.
    Q_EMIT selectionChanged();
}

QString WirelessPageModel::makeWirelessNote() const {
    QString note = QStringLiteral(
        "This switches adb on the phone to plain TCP on port 5555, which is not encrypted: "
        "anyone on the same network can reach it until the phone restarts.");
    if (canOfferPairing())
        note += QStringLiteral(" This phone and adb can pair instead, which is encrypted.");
    return note;
}

void WirelessPageModel::setPairingStep(const QString &step) {
    if (step == m_pairingStep) return;
    m_pairingStep = step;
    Q_EMIT pairingChanged();
}

// Callers must have checked m_busy, since this method does not refuse a second action itself.
QCoro::Task<> WirelessPageModel::run(Action action) {
    QPointer<WirelessPageModel> self(this);
    // The phone list outlives every page in the app; tests end it earlier.
    QPointer<DevicesController> devices = m_devices;
    setBusy(true);
    // Clearing the old message first makes a repeated outcome count as a change, so the same error
    // is announced again.
    setMessage(std::nullopt);
    std::optional<QString> outcome;
    bool succeeded = false;
    try {
        outcome = sentenceCase(co_await action());
        succeeded = true;
    } catch (const std::exception &error) {
        outcome = errorText(error);
    }
    // Comes before the check on the page, as the phones have changed whether or not it is still
    // open.
    if (succeeded && devices) devices->refresh();
    if (!self) co_return;
    setMessage(outcome);
    setBusy(false);
}

void WirelessPageModel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT selectionChanged();  // the make-wireless button's state follows busy too
}

void WirelessPageModel::setMessage(std::optional<QString> message) {
    if (message == m_message) return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

}  // namespace velomere
