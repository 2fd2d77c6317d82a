/*
 * Stands between the window and its two panes, the computer's and the phone's: it turns changes of
 * the device list, the chosen phone and the panes into signals, notices and free-space texts, and
 * passes transfers, deletions and drops on to the controllers in m_deps. A change of the device
 * list runs onDevicesState(), which compares the list with m_previousIds and then has
 * noticeShownChange() compare the shown phone with m_shown; both are brought up to date only after
 * the comparison. Slow work runs in detached coroutines that hold a QPointer to the model and
 * check it after a wait before they use it. Moves between the panes and deletions to the trash are
 * also kept as steps in m_undo.
 */
#include "features/browser/browser_view_model.h"

#include <QPointer>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/adb/adb_service.h"
#include "data/fs/host_path.h"
#include "data/fs/local_fs_service.h"
#include "data/sync/sync_engine.h"
#include "features/browser/devices_controller.h"
#include "features/browser/pane_controller.h"
#include "features/browser/transfer_controller.h"
#include "features/common/conflict_prompt.h"
#include "features/devices/known_devices.h"
#include "features/trash/trash_controller.h"
#include "features/wireless_client/wireless_providers.h"

#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

namespace velomere {

BrowserViewModel::BrowserViewModel(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {
    DevicesController *list = m_deps.devices;
    // Qt calls slots in the order they were connected, so onDevicesState() has updated the
    // remembered phones and sent its notices before devicesChanged makes the window read the list
    // again.
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::onDevicesState);
    connect(list, &DevicesController::stateChanged, this, &BrowserViewModel::devicesChanged);
    connect(m_deps.selected, &SelectedDevice::changed, this, &BrowserViewModel::devicesChanged);
    // The user's own choice: what is shown now is what they asked for, nothing to tell. (The
    // selected phone has resolved the new choice already: it was connected first.)
    connect(m_deps.selectedId, &SelectedDeviceId::changed, this, [this] {
        // Without this the next change of the device list would find another phone than m_shown
        // and report the user's own choice as news.
        rememberShown();
        Q_EMIT devicesChanged();
    });
    connect(m_deps.computerPane, &PaneController::stateChanged, this,
            [this] { onPaneState(false); });
    connect(m_deps.devicePane, &PaneController::stateChanged, this, [this] { onPaneState(true); });
    // The signal does not say which pane sent it, so each connection keeps its side in the lambda.
    for (const bool device : {false, true})
        connect(paneOf(device), &PaneController::renamed, this,
                [this, device](const QStringList &paths, const QStringList &oldNames) {
                    recordRename(device, paths, oldNames);
                });
    // Phones already listed count as known and get no USB offer. Without a list yet, m_previousIds
    // stays unset, and the phones of the first list all count as new.
    if (list->hasList()) {
        m_previousIds.emplace();
        for (const RemoteDevice &d : list->currentList()) m_previousIds->insert(d.id);
    }
    // A move between the panes is taken back by moving its items back.
    connect(m_deps.transfers, &TransferController::moved, this,
            [this](bool pull, const FileEntries &items, const QStringList &from,
                   const QString &deviceId) {
                UndoStep step;
                step.kind = UndoStep::Kind::Move;
                // A pull ends on the computer, so it gives false; a push gives true.
                step.deviceSide = !pull;
                step.moved = items;
                step.movedFrom = from;
                step.deviceId = deviceId;
                m_undo.push(std::move(step));
                Q_EMIT undoChanged();
            });
    for (const bool device : {false, true}) {
        // The presence of a phone is passed as a function, so it is asked anew at each call and
        // not fixed at construction.
        PaneKeymap::Deps keys{paneOf(device), this, device,
                              [this] { return m_deps.selected->isPresent(); }};
        (device ? m_phoneKeys : m_computerKeys) = new PaneKeymap(std::move(keys), this);
    }
    rememberShown();
    // The computer's pane may have finished loading before the connections above were made, and
    // then no signal would come to ask for its free space.
    onPaneState(false);
}

// Labels stay as they are unless two devices share a name, ignoring case; those get a tag in
// brackets between the name and the rest of the label. Two phones labelled "Pixel 7 · USB" with
// the serials AAAA1234 and BBBB1234 both end in "1234", so the tag grows to five characters:
// "Pixel 7 (…A1234) · USB" and "Pixel 7 (…B1234) · USB".
QStringList BrowserViewModel::pickerLabels(const RemoteDevices &list) {
    QStringList labels;
    QHash<QString, QList<int>> byName;
    for (int i = 0; i < list.size(); ++i) {
        labels.append(list[i].label);
        byName[list[i].name().toCaseFolded()].append(i);
    }
    for (const QList<int> &alike : std::as_const(byName)) {
        if (alike.size() < 2) continue;
        // What tells each apart: the companion's address, an adb phone's serial (the hardware
        // serial when known), of which the shortest end that differs from the others' ends.
        QStringList keys;
        for (int i : alike) {
            const RemoteDevice &d = list[i];
            // Everything after the first colon of the id is the key, so a serial that is itself an
            // address with a port keeps its own colon.
            keys.append(d.id.section(QLatin1Char(':'), 1));
        }
        // An address is shown whole. Several phones can use the same port, so a cut-off end could
        // consist of just the part they share.
        auto isAddress = [&](int k) {
            return list[alike[k]].kind == RemoteKind::Wifi || keys[k].contains(QLatin1Char(':'));
        };
        qsizetype length = 4;
        auto tagOf = [&](int k) {
            if (isAddress(k) || keys[k].size() <= length) return keys[k];
            return QStringLiteral("\u2026") + keys[k].right(length);
        };
        // Ends as soon as the tags all differ, or when no serial is longer than the length tried.
        // The second condition is what stops the loop if two keys are equal and no length can tell
        // them apart.
        for (;; ++length) {
            QSet<QString> tags;
            bool longest = true;
            for (int k = 0; k < alike.size(); ++k) {
                tags.insert(tagOf(k));
                if (!isAddress(k) && keys[k].size() > length) longest = false;
            }
            if (tags.size() == alike.size() || longest) break;
        }
        for (int k = 0; k < alike.size(); ++k) {
            const RemoteDevice &d = list[alike[k]];
            const QString name = d.name();
            labels[alike[k]] = name + QStringLiteral(" (") + tagOf(k) + QLatin1Char(')') +
                               d.label.mid(name.size());
        }
    }
    return labels;
}

// The name includes the tag that tells like phones apart, as in "Pixel 7 (…A1234)". It is empty
// when the id is not in the list.
QString BrowserViewModel::pickerNameOf(const QString &id) const {
    const RemoteDevices list = m_deps.devices->currentList();
    const QStringList labels = pickerLabels(list);
    for (int i = 0; i < list.size(); ++i)
        if (list[i].id == id) return nameOf(labels[i]);
    return {};
}

// The name is stored along with the phone, because pickerNameOf() reads the current list and can
// no longer name a phone that has left it.
void BrowserViewModel::rememberShown() {
    m_shown = m_deps.selected->device();
    m_shownName = m_shown ? pickerNameOf(m_shown->id) : QString();
}

// A companion phone needs the wireless client to come back. An adb phone can be called back only
// over Wi-Fi; one on a cable has to be plugged in again by hand.
bool BrowserViewModel::canReconnect(const RemoteDevice &device) const {
    if (device.kind == RemoteKind::Wifi) return m_deps.companion != nullptr;
    return device.overWifi();
}

// Gives at most one notice for a change of the shown phone. m_departed holds the shown phone that
// went last, so its return can be told from a new phone. With A shown and B listed, A's going
// gives "A disconnected — now showing B"; when A is back and shown, the notice is "A reconnected —
// now showing it again", and m_departed is emptied.
void BrowserViewModel::noticeShownChange() {
    const std::optional<RemoteDevice> now = m_deps.selected->device();
    const QString nowId = now ? now->id : QString();
    if (m_shown && m_shown->id == nowId) {
        rememberShown();  // the same phone; its label may have changed (USB to Wi-Fi)
        return;
    }
    const QString nowName = now ? pickerNameOf(nowId) : QString();
    if (m_shown) {
        bool stillThere = false;
        // A phone that is still listed but no longer authorized counts as gone, since it cannot be
        // used.
        for (const RemoteDevice &d : m_deps.devices->currentList())
            if (d.id == m_shown->id && d.authorized) stillThere = true;
        if (!stillThere) {
            m_departed = m_shown;
            m_departedName = m_shownName;
            const QString text = now ? QStringLiteral("%1 disconnected \u2014 now showing %2")
                                           .arg(m_shownName, nowName)
                                     : QStringLiteral("%1 disconnected").arg(m_shownName);
            // The second argument is the id to offer a reconnection for, the one reconnect()
            // takes; an empty one means there is no such offer.
            Q_EMIT deviceNotice(text, canReconnect(*m_shown) ? m_shown->id : QString());
        } else if (m_departed && m_departed->id == nowId) {
            Q_EMIT deviceNotice(
                QStringLiteral("%1 reconnected \u2014 now showing it again").arg(nowName),
                QString());
        } else {
            Q_EMIT deviceNotice(QStringLiteral("%1 connected \u2014 now showing it instead of %2")
                                    .arg(nowName, m_shownName),
                                QString());
        }
    } else if (now && m_departed && m_departed->id == nowId) {
        // No phone was shown in between, as when the only one went and came back. A phone that
        // appears while none is shown and is not the departed one gets no notice here.
        Q_EMIT deviceNotice(
            QStringLiteral("%1 reconnected \u2014 now showing it again").arg(nowName), QString());
    }
    // Emptied only after the texts above are chosen, since they depend on it. From here on
    // reconnect() has nothing to act on until a shown phone goes again.
    if (now && m_departed && m_departed->id == nowId) m_departed.reset();
    rememberShown();
}

// Acts only for the phone that went last. The action of an older notice does nothing once that
// phone is back or another has gone after it.
void BrowserViewModel::reconnect(const QString &deviceId) {
    if (!m_departed || m_departed->id != deviceId) return;
    // A copy, so the rest does not depend on m_departed, which noticeShownChange() empties once
    // the phone is shown again.
    const RemoteDevice device = *m_departed;
    // The user asked for this phone: once it is back it is the one shown.
    m_deps.selectedId->set(device.id);
    if (device.kind == RemoteKind::Wifi) {
        if (!m_deps.companion) return;
        const WirelessState &state = m_deps.companion->state();
        Q_EMIT message(QStringLiteral("Reconnecting %1\u2026").arg(m_departedName));
        // The id of a companion phone is "wifi:" followed by its address, so cutting the prefix
        // leaves the address. The PIN is the one in the client's present state.
        m_deps.companion->connectTo(device.id.mid(QStringLiteral("wifi:").size()), state.pin);
        return;
    }
    startDetached(reconnectAdb(device));
}

QCoro::Task<> BrowserViewModel::reconnectAdb(RemoteDevice device) {
    QPointer<BrowserViewModel> self(this);
    // Copied before the wait: by the time the connection fails, m_departedName may be the name of
    // another phone.
    const QString name = m_departedName;
    const std::shared_ptr<AdbService> adb = m_deps.adbService();
    Q_EMIT message(QStringLiteral("Reconnecting %1\u2026").arg(name));
    try {
        co_await adb->wireless().connect(device.serial.value_or(QString()));
    } catch (const std::exception &e) {
        if (self)
            Q_EMIT self->message(
                QStringLiteral("Could not reconnect %1: %2").arg(name, errorText(e)));
        co_return;
    }
    // Success is not reported here. The refreshed list runs onDevicesState(), and
    // noticeShownChange() tells of the return once the phone is the one shown.
    if (self) m_deps.devices->refresh();
}

// A pane signals changes of other kinds too, so the free space is asked for only when a listing
// has just ended. Loading going from true to false asks once; a further signal with loading still
// false asks nothing.
void BrowserViewModel::onPaneState(bool deviceSide) {
    const PaneState &state = paneOf(deviceSide)->state();
    bool &wasLoading = deviceSide ? m_phoneWasLoading : m_computerWasLoading;
    const bool listed = wasLoading && !state.loading;
    // Lets the computer's pane ask once without a seen end of loading, for a folder listed before
    // this model was connected. askComputerSpace() raises the counter, which closes this way.
    const bool first = !deviceSide && m_computerAsked == 0 && !state.loading;
    // Noted before the returns below, so the same end of loading is not taken for a new one at the
    // next signal.
    wasLoading = state.loading;
    if (!listed && !first) return;
    if (state.path.isEmpty()) return;
    if (!deviceSide) {
        startDetached(askComputerSpace(state.path));
        return;
    }
    const auto device = m_deps.selected->device();
    if (!device || device->kind != RemoteKind::Adb || !device->serial) {
        ++m_phoneAsked;  // an answer still on its way is for another phone
        if (m_phoneSpace) {
            m_phoneSpace.reset();
            Q_EMIT spaceChanged();
        }
        return;
    }
    startDetached(askPhoneSpace(*device->serial, state.path));
}

QCoro::Task<> BrowserViewModel::askComputerSpace(QString path) {
    QPointer<BrowserViewModel> self(this);
    // Each question gets a number. If folder A is asked as 1 and folder B as 2, a slow answer for
    // A finds the counter at 2 and is dropped, so B's figure is not overwritten.
    const int asked = ++m_computerAsked;
    // A volume can take long to answer (a network share): never on the event loop.
    auto measure = [path]() -> std::optional<StorageSpace> {
        const QStorageInfo info(path);
        // A volume without a known total gives no answer, and the text then becomes empty instead
        // of showing zero bytes.
        if (!info.isValid() || info.bytesTotal() <= 0) return std::nullopt;
        return StorageSpace{std::max<qint64>(info.bytesAvailable(), 0), info.bytesTotal()};
    };
    // A named function object: GCC 12 destroys a lambda temporary inside co_await twice.
    const std::optional<StorageSpace> space = co_await runInBackground(std::move(measure));
    if (!self || asked != m_computerAsked || space == m_computerSpace) co_return;
    m_computerSpace = space;
    Q_EMIT spaceChanged();
}

QCoro::Task<> BrowserViewModel::askPhoneSpace(QString serial, QString path) {
    QPointer<BrowserViewModel> self(this);
    const int asked = ++m_phoneAsked;
    const std::shared_ptr<AdbService> adb = m_deps.adbService();
    const std::optional<StorageSpace> space = co_await adb->files().freeSpace(serial, path);
    // An empty answer is taken over as well and clears the text, because the old figure was for
    // another folder or phone. onPaneState() raises the same counter when no adb phone is shown,
    // which drops an answer still on its way.
    if (!self || asked != m_phoneAsked || space == m_phoneSpace) co_return;
    m_phoneSpace = space;
    Q_EMIT spaceChanged();
}

// Answers are stored by phone id, so they need no number against mixing: one for A cannot land on
// B. A failed measurement leaves the last known figure in place.
QCoro::Task<> BrowserViewModel::askPickerSpace(QString id, QString serial) {
    QPointer<BrowserViewModel> self(this);
    const std::shared_ptr<AdbService> adb = m_deps.adbService();
    const std::optional<StorageSpace> space =
        co_await adb->files().freeSpace(serial, QStringLiteral("/sdcard/"));
    if (!self || !space || m_pickerSpace.value(id) == *space) co_return;
    m_pickerSpace.insert(id, *space);
    Q_EMIT devicesChanged();
}

void BrowserViewModel::refreshPickerSpace() {
    // Each phone is asked in a coroutine of its own, so a slow one does not hold back the others'
    // figures.
    for (const RemoteDevice &d : m_deps.devices->currentList())
        if (d.kind == RemoteKind::Adb && d.authorized && d.serial)
            startDetached(askPickerSpace(d.id, *d.serial));
}

QString BrowserViewModel::computerSpace() const {
    return m_computerSpace ? spaceText(*m_computerSpace) : QString();
}

QString BrowserViewModel::phoneSpace() const {
    return m_phoneSpace ? spaceText(*m_phoneSpace) : QString();
}

// Cuts the label at the first separator: "Pixel 7 · USB" gives "Pixel 7", and a label without a
// separator comes back whole.
QString BrowserViewModel::nameOf(const QString &label) {
    return label.section(QStringLiteral(" \u00B7 "), 0, 0);
}

QString BrowserViewModel::makeWirelessFailure(const QString &name, const QString &errorText) {
    const QString lower = errorText.toLower();
    if (lower.contains(QLatin1String("wi-fi")) || lower.contains(QLatin1String("ip")))
        return QStringLiteral("Turn on Wi-Fi on %1 first, then tap \"Make wireless\" again.")
            .arg(name);
    return QStringLiteral("Could not switch %1 to Wi-Fi: %2").arg(name, errorText);
}

// An error comes first, even if an earlier list is still held. A list that has not come yet is
// Loading, which keeps it apart from a list that came and is empty.
BrowserViewModel::Picker BrowserViewModel::picker() const {
    const DevicesController *list = m_deps.devices;
    if (list->hasError()) return Picker::Error;
    if (!list->hasList()) return Picker::Loading;
    return list->currentList().isEmpty() ? Picker::Empty : Picker::List;
}

// The first reason that applies wins, so the order matters: a missing adb explains an empty list
// better than "no phone connected" does. A filled list without a usable phone means that none is
// allowed yet; Error and Empty both end at NoPhoneConnected.
BrowserViewModel::NoPhoneReason BrowserViewModel::noPhoneReasonFor(bool hasDevice,
                                                                   bool chosenAdbMissing,
                                                                   bool toolMissing,
                                                                   Picker picker) {
    if (hasDevice) return NoPhoneReason::PhonePresent;
    if (chosenAdbMissing) return NoPhoneReason::AdbChosenMissing;
    if (toolMissing) return NoPhoneReason::AdbMissing;
    if (picker == Picker::Loading) return NoPhoneReason::ListComing;
    if (picker == Picker::List) return NoPhoneReason::PhoneNotAllowed;
    return NoPhoneReason::NoPhoneConnected;
}

BrowserViewModel::NoPhoneReason BrowserViewModel::noPhoneReason() const {
    return noPhoneReasonFor(hasDevice(), !missingChosenAdb().isEmpty(), toolMissing(), picker());
}

QVariantList BrowserViewModel::devices() const {
    const RemoteDevices list = m_deps.devices->currentList();
    const QStringList labels = pickerLabels(list);
    QVariantList out;
    for (int i = 0; i < list.size(); ++i) {
        const RemoteDevice &device = list[i];
        // Until askPickerSpace() has an answer for this phone there is no entry, and the row shows
        // an empty text.
        const auto space = m_pickerSpace.constFind(device.id);
        out.append(QVariant::fromValue(
            PickerEntry{device.id, labels[i], device.serial.value_or(QString()),
                        device.kind == RemoteKind::Wifi, device.authorized,
                        space == m_pickerSpace.cend() ? QString() : spaceText(*space)}));
    }
    return out;
}

PickerEntry BrowserViewModel::pickedEntry() const {
    const int index = pickerIndex();
    const QVariantList entries = devices();
    return index >= 0 && index < entries.size() ? entries[index].value<PickerEntry>()
                                                : PickerEntry{};
}

// The row of the shown phone, or row 0 when none is shown or it is not in the list. -1 is kept for
// an empty list, and pickedEntry() turns it into an empty entry.
int BrowserViewModel::pickerIndex() const {
    const auto selected = m_deps.selected->device();
    const RemoteDevices list = m_deps.devices->currentList();
    if (selected) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == selected->id) return i;
    }
    return list.isEmpty() ? -1 : 0;
}

QString BrowserViewModel::deviceError() const {
    return m_deps.devices->errorMessage();
}

bool BrowserViewModel::toolMissing() const {
    return m_deps.devices->isToolMissing();
}

QString BrowserViewModel::missingChosenAdb() const {
    return m_deps.devices->missingChosenAdb();
}

bool BrowserViewModel::hasDevice() const {
    return m_deps.selected->isPresent();
}

// The same conditions as for the USB offer in onDevicesState(); a change to one usually belongs in
// the other.
bool BrowserViewModel::showMakeWireless() const {
    const auto d = m_deps.selected->device();
    return d && d->kind == RemoteKind::Adb && d->authorized && !d->overWifi() &&
           !d->hasCompanionApp;
}

void BrowserViewModel::choose(int row) {
    const RemoteDevices list = m_deps.devices->currentList();
    // The row comes from the window and may be older than the list, so its range is checked
    // against the present one. A phone that is not authorized cannot become the chosen one.
    if (row < 0 || row >= list.size() || !list[row].authorized) return;
    m_deps.selectedId->set(list[row].id);
}

void BrowserViewModel::refreshDevices() {
    m_deps.devices->refresh();
}

std::optional<RemoteDevice> BrowserViewModel::deviceWithId(const QString &id) const {
    for (const RemoteDevice &d : m_deps.devices->currentList())
        if (d.id == id) return d;
    return std::nullopt;
}

void BrowserViewModel::makeWireless(const QString &deviceId) {
    // An empty id means the phone shown now; an id that has left the list ends the call without a
    // message.
    const auto device = deviceId.isEmpty() ? m_deps.selected->device() : deviceWithId(deviceId);
    if (!device || !device->serial) return;
    const QString name = device->name();
    const QString serial = *device->serial;
    Q_EMIT message(QStringLiteral("Switching %1 to Wi-Fi\u2026").arg(name));
    // The switch goes on when the window's model is gone (quitting): it holds what it uses.
    auto flow = [](QPointer<BrowserViewModel> self, std::shared_ptr<AdbService> adb,
                   QPointer<KnownDevicesController> known, QPointer<DevicesController> list,
                   QString serial, QString name) -> QCoro::Task<> {
        try {
            const QString address = co_await adb->wireless().goWireless(serial);
            // After the switch the phone answers under its new address, so that address and not
            // the old serial is used from here on.
            const auto hwId = co_await adb->phones().hardwareId(address);
            if (!known) co_return;
            co_await known->remember(address, name, hwId.value_or(QString()));
            if (list) list->refresh();
            if (self)
                Q_EMIT self->message(
                    QStringLiteral("%1 is now wireless \u2014 you can unplug the cable.")
                        .arg(name));
        } catch (const std::exception &e) {
            if (self) Q_EMIT self->message(makeWirelessFailure(name, errorText(e)));
        }
    };
    startDetached(flow(QPointer<BrowserViewModel>(this), m_deps.adbService(), m_deps.knownDevices,
                       m_deps.devices, serial, name));
}

void BrowserViewModel::onDevicesState() {
    const DevicesController *list = m_deps.devices;
    const RemoteDevices current = list->currentList();
    if (current.isEmpty()) {
        // Only when the last phone went: clearing on every rebuild of an empty list would wipe
        // each message (an undo offer, a failure) at the next device tick.
        if (m_previousIds && !m_previousIds->isEmpty()) Q_EMIT clearMessages();
    } else {
        // Named as the picker names them, so that two offers for like phones differ.
        const QStringList labels = pickerLabels(current);
        for (qsizetype i = 0; i < current.size(); ++i) {
            const RemoteDevice &d = current[i];
            const bool eligible =
                d.kind == RemoteKind::Adb && d.authorized && !d.overWifi() && !d.hasCompanionApp;
            // Compared with the list before this one: with A known and A and B listed now, only B
            // is new and can get an offer.
            const bool isNew = !(m_previousIds && m_previousIds->contains(d.id));
            if (eligible && isNew)
                Q_EMIT usbOffer(d.id, nameOf(labels[i]) + QStringLiteral(" connected over USB"));
            if (isNew && d.kind == RemoteKind::Adb && d.authorized && d.serial)
                startDetached(askPickerSpace(d.id, *d.serial));
        }
    }
    // After the clearing above, so that the notice of the last phone's going stays.
    noticeShownChange();
    // The set is rebuilt, not added to, so a phone that went counts as new when it comes back and
    // is offered again. While no list has come, the earlier ids are kept.
    if (list->hasList()) {
        m_previousIds.emplace();
        for (const RemoteDevice &d : current) m_previousIds->insert(d.id);
    }
}

// Works on the entries the panes hold now and stores the plan with its direction for
// startMirror(). A further call replaces both, so only the plan shown last can be started.
MirrorPlan BrowserViewModel::planMirror(bool toPhone) {
    const PaneState &computer = m_deps.computerPane->state();
    const PaneState &phone = m_deps.devicePane->state();
    m_planToPhone = toPhone;
    m_plan = toPhone ? SyncEngine::plan(computer.entries, phone.entries)
                     : SyncEngine::plan(phone.entries, computer.entries);
    // The mirror copies the whole folder; while the panes hide the names that begin with ".",
    // the plan says how many of its items the user cannot see.
    const PaneState &from = toPhone ? computer : phone;
    int hidden = 0;
    if (!from.showHidden)
        for (const FileEntry &entry : m_plan)
            if (entry.name.startsWith(QLatin1Char('.'))) ++hidden;
    // The path is that of the folder copied into. With five items planned, among them a ".nomedia"
    // the source pane hides, the result is 5, 1 and that folder.
    return {int(m_plan.size()), hidden, toPhone ? phone.path : computer.path};
}

void BrowserViewModel::startMirror() {
    if (m_plan.isEmpty()) return;
    TransferController *transfers = m_deps.transfers;
    startDetached(m_planToPhone ? transfers->pushToDevice(m_plan)
                                : transfers->pullToComputer(m_plan));
    // Emptied after the start, so a second call copies nothing until planMirror() has made a new
    // plan.
    m_plan.clear();
}

// Keeps the order of the given paths and leaves out those the pane no longer lists, so the result
// can be shorter than the input.
FileEntries BrowserViewModel::entriesOf(bool deviceSide, const QStringList &paths) const {
    const PaneState &state = paneOf(deviceSide)->state();
    FileEntries out;
    for (const QString &path : paths) {
        for (const FileEntry &entry : state.entries) {
            if (entry.path == path) {
                out.append(entry);
                break;
            }
        }
    }
    return out;
}

QString BrowserViewModel::plainWords(const QString &errorText) const {
    return plainFailure(errorText).words;
}

// The words follow a colon, so their first letter is made small: "Could not rename" and "No space
// left" become "Could not rename: no space left". The check for empty words keeps the index within
// the string. The detail goes out separately.
void BrowserViewModel::reportFailure(const QString &lead, const QString &errorText) {
    const PlainFailure failure = plainFailure(errorText);
    QString words = failure.words;
    if (!words.isEmpty()) words[0] = words[0].toLower();
    Q_EMIT failed(lead + QStringLiteral(": ") + words, failure.detail);
}

void BrowserViewModel::setShowHidden(bool show) {
    m_deps.computerPane->setShowHidden(show);
    m_deps.devicePane->setShowHidden(show);
}

QStringList BrowserViewModel::selectedPaths(bool deviceSide) const {
    QStringList out;
    const PaneState &state = paneOf(deviceSide)->state();
    for (const FileEntry &entry : state.selectedEntries()) out.append(entry.path);
    return out;
}

void BrowserViewModel::transferPaths(bool fromDevice, const QStringList &paths, bool move) {
    // The paths are turned into entries first, while the pane still lists them; the selection is
    // cleared only after the transfer has been started.
    const FileEntries entries = entriesOf(fromDevice, paths);
    TransferController *transfers = m_deps.transfers;
    startDetached(fromDevice ? transfers->pullToComputer(entries, move)
                             : transfers->pushToDevice(entries, move));
    paneOf(fromDevice)->clearSelection();
}

void BrowserViewModel::deleteToTrash(bool deviceSide, const QStringList &paths) {
    // A batch stops when the window's model or the trash is gone (quitting), or when its job
    // is cancelled: between items, so that the item in hand ends whole.
    auto run = [](QPointer<BrowserViewModel> self, QPointer<TrashController> trash,
                  QPointer<PaneController> pane, FileEntries entries) -> QCoro::Task<> {
        if (!trash) co_return;
        QVariantList ids;
        int failures = 0;
        QString firstError;
        const QString title =
            entries.size() == 1 ? QStringLiteral("Move 1 item to the trash")
                                : QStringLiteral("Move %1 items to the trash").arg(entries.size());
        QPointer<Job> job =
            trash->startBatch(title, QStringLiteral("Moving to the trash"), entries.size());
        // The three pointers lead to variables of the outer coroutine. They stay valid because it
        // waits for the job before it reads them or ends.
        auto moving = [](QPointer<TrashController> trash, QPointer<Job> job, FileEntries entries,
                         QVariantList *ids, int *failures, QString *firstError) -> QCoro::Task<> {
            const std::stop_token stop = job->stopToken();
            qint64 done = 0;
            for (const FileEntry &entry : entries) {
                // Stands outside the try block, so a stop ends the batch and is not counted as a
                // failed item. The ids collected up to then remain, and those items can still be
                // undone.
                throwIfStopped(stop);
                if (!trash) co_return;
                try {
                    const qint64 id = co_await trash->moveToTrash(entry);
                    ids->append(id);
                } catch (...) {
                    // A failed item does not stop the rest, and only the first error's text is
                    // kept. If the second of three items fails, there are two ids and one failure,
                    // and the progress still reaches 3 of 3.
                    if ((*failures)++ == 0) *firstError = errorText(std::current_exception());
                }
                if (job) job->setProgress({.itemsDone = ++done, .itemsTotal = entries.size()});
            }
        };
        auto running = job->run(moving(trash, job, entries, &ids, &failures, &firstError));
        co_await running;
        if (job) job->setResult(TrashController::movedText(ids.size()));
        if (pane) co_await pane->refresh();
        // Checked after the last wait and before the model's members are used. The pane has been
        // refreshed by now even if the model is gone.
        if (!self) co_return;
        // When nothing reached the trash there is nothing to take back, so no undo step is made
        // and only the failure message follows.
        if (!ids.isEmpty()) {
            UndoStep step;
            step.kind = UndoStep::Kind::Trash;
            step.deviceSide = pane && pane->isDevice();
            for (const QVariant &id : ids) step.trashIds.append(id.toLongLong());
            self->m_undo.push(step);
            Q_EMIT self->undoChanged();
            Q_EMIT self->movedToTrash(TrashController::movedText(ids.size()), ids);
        }
        if (failures > 0)
            Q_EMIT self->message(
                QStringLiteral("Could not delete %1 item(s): %2").arg(failures).arg(firstError));
    };
    startDetached(run(QPointer<BrowserViewModel>(this), m_deps.trash, paneOf(deviceSide),
                      entriesOf(deviceSide, paths)));
}

void BrowserViewModel::undoTrash(const QVariantList &ids) {
    auto run = [](QPointer<BrowserViewModel> self, QPointer<TrashController> trash,
                  QList<qint64> ids) -> QCoro::Task<> {
        if (!trash) co_return;
        const QStringList failures = co_await trash->restoreAll(ids);
        if (self && !failures.isEmpty())
            Q_EMIT self->message(QStringLiteral("Could not restore %1 item(s): %2")
                                     .arg(failures.size())
                                     .arg(failures.first()));
    };
    QList<qint64> list;
    for (const QVariant &id : ids) list.append(id.toLongLong());
    // The history is told before the restoring starts, so these records are not left there for a
    // second undo while the first is still running.
    m_undo.forgetTrashRecords(list);
    Q_EMIT undoChanged();
    startDetached(run(QPointer<BrowserViewModel>(this), m_deps.trash, list));
}

void BrowserViewModel::dropUrls(bool ontoDevice, const QList<QUrl> &urls) {
    const PathRules rules = hostRules();
    FileEntries entries;
    for (const QUrl &url : urls) {
        // Only local files can be copied; a web link dragged from a browser, for example, is left
        // out without a message.
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        FileEntry entry;
        entry.path = path;
        entry.name = paths::baseName(path, rules);
        entry.isDir = info.isDir();
        entry.location = FileLocation::Computer;
        entry.size = info.isFile() ? info.size() : -1;
        entries.append(entry);
    }
    if (ontoDevice) {
        startDetached(m_deps.transfers->pushToDevice(entries));
        return;
    }
    startDetached(dropOntoComputer(std::move(entries)));
}

QCoro::Task<> BrowserViewModel::dropOntoComputer(FileEntries entries) {
    // The model and what it was given live as long as the window: after each wait the copy
    // goes on only while the model does (see "Async model" in docs/ARCHITECTURE.md).
    QPointer<BrowserViewModel> self(this);
    PaneController *pane = m_deps.computerPane;
    LocalFsService *fs = m_deps.fs;
    // Read once, so the items all go to the folder they were dropped on, even if the user opens
    // another one while the copying runs.
    const QString folder = pane->state().path;
    const PathRules rules = hostRules();
    auto key = [](const QString &name) { return clashKey(name, false); };
    ConflictSession conflicts(m_deps.resolveConflict);
    QStringList failures;
    // Holds the items of the target folder by their clash key and is kept up to date as copies
    // land. Two dropped files named "a.txt" from different folders therefore clash with each
    // other: the first is copied and the second raises the question.
    QHash<QString, FileEntry> taken;
    try {
        const FileEntries present = co_await fs->list(folder);
        for (const FileEntry &entry : present) taken.insert(key(entry.name), entry);
    } catch (const std::exception &e) {
        if (self) Q_EMIT self->message(QStringLiteral("Could not copy: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    auto isTaken = [&](const QString &name) { return taken.contains(key(name)); };
    for (int i = 0; i < int(entries.size()); ++i) {
        const FileEntry entry = entries[i];
        QString name = entry.name;
        if (isTaken(name)) {
            const FileEntry existing = taken.value(key(name));
            // The fourth value says whether more items follow this one: with three items it is
            // true, true and false.
            const ConflictQuestion question{name,  entry.isDir, folder, i + 1 < entries.size(),
                                            entry, existing};
            const ConflictChoice choice = co_await conflicts.resolve(question);
            if (!self) co_return;
            if (choice == ConflictChoice::Skip) continue;
            if (choice == ConflictChoice::KeepBoth) {
                // Candidates are tested with isTaken, so the new name avoids both the items that
                // were there before and those copied earlier in this drop.
                name = keepBothName(name, entry.isDir, isTaken);
            } else {
                // An item dropped onto its own folder is already in place.
                if (paths::normalize(existing.path, rules) == paths::normalize(entry.path, rules))
                    continue;
                // Replacing never destroys: the old item goes to the computer's trash first.
                const bool trashed = co_await m_deps.trash->trash(existing);
                if (!self) co_return;
                // If the old item could not be moved away it stays untouched. The new one is
                // skipped and named in the message at the end, and the loop goes on with the next.
                if (!trashed) {
                    failures.append(
                        QStringLiteral("%1 (the existing one could not be put into the trash)")
                            .arg(name));
                    continue;
                }
                // The name is free from here on. If the copy below fails, a later item of the same
                // name is not asked about a file that is no longer there.
                taken.remove(key(name));
            }
        }
        try {
            const QString target = paths::join(folder, name, rules);
            co_await fs->copy(entry.path, target);
            if (!self) co_return;
            // Recorded with its new name and path, not those of the source, so a later clash shows
            // the copy and compares paths with where it now lies.
            FileEntry landed = entry;
            landed.name = name;
            landed.path = target;
            taken.insert(key(name), landed);
        } catch (const std::exception &e) {
            if (!self) co_return;
            failures.append(QStringLiteral("%1 (%2)").arg(name, errorText(e)));
        }
    }
    // Runs after failures too, since other items may have landed and replaced ones may have left
    // the folder.
    co_await pane->refresh();
    if (self && !failures.isEmpty())
        Q_EMIT self->message(QStringLiteral("Could not copy ") +
                             failures.join(QStringLiteral(", ")));
}

}  // namespace velomere
