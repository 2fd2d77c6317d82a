/*
 * Runs the connection to a phone: it pings a new client before making that client current, lists
 * folders, moves files both ways as jobs and drops everything when the phone stops answering.
 * State changes go through setState, which swaps in a whole WirelessState, refills the entry model
 * when the listing differs and then signals. The operations are coroutines, so the controller may
 * be destroyed or the client replaced while one waits; they therefore hold a QPointer to the
 * controller and their own reference to the client, and check these after waiting. Connecting must
 * come first, since without a client load, download and upload return at once.
 */
#include "features/wireless_client/wireless_providers.h"

#include "core/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include "core/async.h"
#include "core/certificate_pin.h"
#include "core/errors.h"
#include "core/job.h"
#include "data/fs/host_path.h"
#include "data/settings/settings_service.h"
#include "data/wireless/wireless_client.h"
#include "features/common/file_entry_model.h"
#include "features/common/job_tracker.h"

namespace velomere {

namespace {

// The entry of the phone folder that holds `name` (letter case aside, as the phone's storage
// does), if any.
const FileEntry *findByName(const FileEntries &entries, const QString &name) {
    // Both sides go through the same key, so the comparison does not depend on how either name is
    // written. The pointer returned points into `entries` and holds only while that list lives
    // unchanged.
    const QString key = clashKey(name, true);
    for (const FileEntry &entry : entries)
        if (clashKey(entry.name, true) == key) return &entry;
    return nullptr;
}

// Both values go in with a single arg call, which fills the places in one pass: a file whose own
// name contains "%2" is shown as it is, not filled with the folder.
QString skippedText(const QString &name, const QString &where) {
    return QStringLiteral("Skipped %1 \u2014 %2 already holds an item of that name")
        .arg(name, where);
}

}  // namespace

// Starts from a full copy and overwrites the fields that are present. An absent listing keeps
// sharing its data with the old state, and setState relies on that to tell a new listing from a
// mere status change.
WirelessState WirelessState::copyWith(const Changes &changes) const {
    WirelessState next = *this;
    if (changes.connected) next.connected = *changes.connected;
    if (changes.host) next.host = *changes.host;
    if (changes.pin) next.pin = *changes.pin;
    if (changes.path) next.path = *changes.path;
    if (changes.entries) next.entries = *changes.entries;
    if (changes.busy) next.busy = *changes.busy;
    if (changes.status) next.status = *changes.status;
    if (changes.encrypted) next.encrypted = *changes.encrypted;
    if (changes.verificationCode) next.verificationCode = *changes.verificationCode;
    return next;
}

// Searching uses the real listener until setDiscoverFunction replaces it. The entry model is a
// child of the controller and the same object for its whole life; new listings are put into it.
WirelessConnectionController::WirelessConnectionController(QObject *parent)
    : QObject(parent),
      m_discover([] { return DiscoveryListener::discover(); }),
      m_entryModel(new FileEntryModel(this)) {}

WirelessConnectionController::~WirelessConnectionController() {
    // A transfer the page started ends with it, as a closed page's work does.
    for (const QPointer<Job> &job : std::as_const(m_jobsRunning))
        if (job) job->requestStop();
    // Pings still waiting hold their own reference to the client and a QPointer to the controller,
    // so they may finish after this without touching it.
    stopHeartbeat();
    if (m_client) m_client->close();
}

void WirelessConnectionController::setState(WirelessState state) {
    // Compares whether the two lists share their data, not their contents, which costs the same
    // for any folder size. It has to run before m_state is overwritten. Reloading a folder
    // therefore counts as new even when the same files come back, and unticks them.
    const bool newListing = !state.entries.isSharedWith(m_state.entries);
    m_state = std::move(state);
    if (newListing) {
        m_entryModel->setEntries(m_state.entries);
        m_selected.clear();
        m_entryModel->setSelectedPaths(m_selected);
    }
    // Signalled last, so that a listener reading the state, the model or the selected count finds
    // the three in agreement.
    Q_EMIT stateChanged();
}

void WirelessConnectionController::toggleRow(int row) {
    if (!m_entryModel->isValidRow(row)) return;
    const QString path = m_entryModel->at(row).path;
    // remove answers whether the path was ticked: if it was, it is now unticked, otherwise it gets
    // inserted. Keeping paths rather than row numbers lets downloadSelection match them against
    // the listing.
    if (!m_selected.remove(path)) m_selected.insert(path);
    m_entryModel->setSelectedPaths(m_selected);
    Q_EMIT stateChanged();
}

void WirelessConnectionController::clearSelection() {
    if (m_selected.isEmpty()) return;
    m_selected.clear();
    m_entryModel->setSelectedPaths(m_selected);
    Q_EMIT stateChanged();
}

QCoro::Task<> WirelessConnectionController::downloadSelection() {
    QPointer<WirelessConnectionController> self(this);
    // The entries are copied out before the first wait, because the listing and the ticks may be
    // replaced while a download runs. They are fetched in listing order, not in the order they
    // were ticked.
    FileEntries chosen;
    for (const FileEntry &entry : m_state.entries)
        if (m_selected.contains(entry.path)) chosen.append(entry);
    clearSelection();
    for (const FileEntry &entry : chosen) {
        // Named first: GCC 12 destroys temporaries inside co_await twice.
        auto downloading = download(entry);
        co_await std::move(downloading);
        // A failed or skipped item does not end the run, but a lost connection does: with three
        // files ticked and the phone gone during the second, the third is not tried.
        if (!self || !m_state.connected) co_return;
    }
}

void WirelessConnectionController::downloadSelected() {
    startDetached(downloadSelection());
}

void WirelessConnectionController::update(const WirelessState::Changes &changes) {
    setState(m_state.copyWith(changes));
}

// Without `busy` the flag stays as it is, so a caller that still has work to do can report a
// result without ending the busy display.
void WirelessConnectionController::report(const QString &text, std::optional<bool> busy) {
    update({.busy = busy, .status = text});
    Q_EMIT reported(text);
}

// Compares the client object itself, not its address: after a reconnect to the same phone, answers
// to the former client still count as outdated.
bool WirelessConnectionController::isCurrent(const std::shared_ptr<WirelessClient> &client) const {
    return client && client == m_client && !client->isClosed();
}

void WirelessConnectionController::reportFailure(const std::shared_ptr<WirelessClient> &client,
                                                 const std::exception &error) {
    // A client closed meanwhile (disconnect, loss, reconnect) fails because of that closing,
    // which has set the state already.
    if (client->isClosed()) return;
    if (isConnectionLost(error))
        onConnectionLost();
    else
        report(errorText(error), false);
}

bool WirelessConnectionController::isConnectionLost(const std::exception &error) {
    // The type is tested first; the texts below catch connection failures that arrive as other
    // exceptions. The match is case-sensitive and on part of the text, so "Connection reset by
    // peer" counts as a loss, which resets the whole state instead of just showing a message.
    if (dynamic_cast<const NetworkException *>(&error)) return true;
    const QString text = errorText(error);
    return text.contains(QLatin1String("Connection refused")) ||
           text.contains(QLatin1String("Connection reset")) ||
           text.contains(QLatin1String("Connection closed"));
}

QCoro::Task<> WirelessConnectionController::connect(QString address, QString pin,
                                                    QString fingerprint) {
    if (address.trimmed().isEmpty()) co_return;
    QPointer<WirelessConnectionController> self(this);
    // The trimmed text is the key for remembered and announced certificates, while the state keeps
    // the address as typed.
    const QString key = address.trimmed();
    QString pinned = normalizedFingerprint(fingerprint);
    // A typed fingerprint that cannot be read is refused rather than ignored: falling through
    // would connect with another certificate, or none, although the user asked for a particular
    // one. Host, PIN and any live connection are left as they were.
    if (!fingerprint.trimmed().isEmpty() && pinned.isEmpty()) {
        report(QStringLiteral("The fingerprint must be the 64 hex digits of a SHA-256"));
        co_return;
    }
    // A remembered certificate outranks the beacon's: anyone on the network can send a beacon.
    const QString remembered = rememberedCertificate(key);
    // The order of these two lines is the precedence. Each fills `pinned` only if it is still
    // empty, so a typed fingerprint beats the remembered one, and that beats the announced one. If
    // all three are empty, the phone is treated as a plain one.
    if (pinned.isEmpty()) pinned = remembered;
    if (pinned.isEmpty()) pinned = m_announcedCertificates.value(key);
    update(
        {.host = address, .pin = pin, .busy = true, .status = QStringLiteral("Connecting\u2026")});
    auto client = std::make_shared<WirelessClient>(companionBaseUrl(address, !pinned.isEmpty()),
                                                   pin.trimmed());
    if (!pinned.isEmpty()) client->pinCertificate(pinned);
    // The new client is still local here, so until it answers m_client and its heartbeat go on
    // with the previous connection.
    const bool answered = co_await client->ping();
    // Nobody else holds this client yet, so it has to be closed here and not by the controller's
    // destructor.
    if (!self) {
        client->close();
        co_return;
    }
    if (!answered) {
        client->close();
        const QString why =
            client->certificateRefusal().isEmpty() ? kConnectFailed : client->certificateRefusal();
        update({.connected = false, .busy = false, .status = why});
        Q_EMIT reported(why);
        co_return;
    }
    // Stored only after the phone answered with this certificate pinned, so a mistyped fingerprint
    // never replaces a good one. If A was typed and B was remembered, A takes B's place; if both
    // are the same, nothing is written.
    if (!pinned.isEmpty() && remembered != pinned) co_await rememberCertificate(key, pinned);
    if (!self) co_return;
    // The previous client is closed only now that the new one has answered.
    if (auto previous = std::exchange(m_client, client)) previous->close();
    // The encryption fields are set on every connect, so that values of an earlier phone do not
    // linger. The path returns to the root because the former folder may not exist on this phone,
    // and it must be set before load, which reads it. The name is qualified because the controller
    // has a method called verificationCode too.
    update({.connected = true,
            .path = WirelessState::kRootPath,
            .encrypted = client->isEncrypted(),
            .verificationCode = velomere::verificationCode(pinned)});
    startHeartbeat();
    co_await load();
}

QCoro::Task<> WirelessConnectionController::load() {
    const auto client = m_client;
    if (!client) co_return;
    QPointer<WirelessConnectionController> self(this);
    const QString path = m_state.path;
    update({.busy = true, .status = QStringLiteral("Loading %1\u2026").arg(path)});
    try {
        FileEntries entries = co_await client->list(path);
        // If the user disconnected or connected elsewhere during the wait, this listing belongs to
        // the former client and is dropped without touching the state.
        if (!self || !isCurrent(client)) co_return;
        // The count is taken before the entries are moved into the update; afterwards the list
        // would be empty.
        const QString status = QStringLiteral("Connected \u00b7 %1 item(s)").arg(entries.size());
        update({.entries = std::move(entries), .busy = false, .status = status});
    } catch (const std::exception &error) {
        if (self) reportFailure(client, error);
    }
}

void WirelessConnectionController::open(const FileEntry &entry) {
    if (!entry.isDir) return;
    // The path changes before the listing arrives, since load reads it from the state. Until then
    // the page shows the new path with the old rows.
    update({.path = entry.path});
    startDetached(load());
}

void WirelessConnectionController::up() {
    // From "/storage/emulated/0" this goes to "/storage/emulated" and then to "/storage"; the next
    // parent, "/", fails the prefix test and the call does nothing.
    const QString parent = paths::posixParent(m_state.path);
    if (parent == m_state.path || !parent.startsWith(QLatin1String("/storage"))) return;
    update({.path = parent});
    startDetached(load());
}

QString WirelessConnectionController::downloadsDir() {
    return platform::downloadsFolder();
}

QCoro::Task<> WirelessConnectionController::trashBeforeReplacing(FileEntry existing) {
    const QString failed =
        QStringLiteral("Could not put the existing %1 into the trash, so nothing was replaced")
            .arg(existing.name);
    // Both failures are raised rather than answered, so the caller leaves for its catch block
    // before a transfer job exists and the existing item is not overwritten.
    if (!m_trashExisting) throw Exception(failed);
    // Named: GCC 12 destroys temporaries of a co_await expression twice.
    auto trashing = m_trashExisting(std::move(existing));
    const bool trashed = co_await trashing;
    if (!trashed) throw Exception(failed);
}

Job *WirelessConnectionController::startJob(const QString &title, const QString &activity) {
    auto *job = new Job(title, this);
    job->setActivity(activity);
    if (m_jobs) m_jobs->add(job);
    // Jobs may be deleted elsewhere, which turns their QPointer null. Those entries are dropped
    // here, so the list does not grow with every transfer.
    m_jobsRunning.removeAll(nullptr);
    m_jobsRunning.append(job);
    return job;
}

namespace {

// The transfer's bytes as the job's figures.
WirelessClient::Progress progressOf(Job *job) {
    // Holds the job weakly, because progress may still be told after the job is gone.
    return [job = QPointer<Job>(job)](qint64 done, qint64 total) {
        if (job) job->setProgress({.bytesDone = done, .bytesTotal = total});
    };
}

// A download's answer (the path written) kept for the caller.
QCoro::Task<> keepingPath(QCoro::Task<QString> work, QString *written) {
    *written = co_await std::move(work);
}

}  // namespace

QCoro::Task<bool> WirelessConnectionController::runTransfer(std::shared_ptr<WirelessClient> client,
                                                            Job *job, QCoro::Task<> work,
                                                            QString done) {
    QPointer<WirelessConnectionController> self(this);
    QPointer<Job> watch(job);
    // Copied now because the job may no longer exist when the cancel message needs its title.
    const QString title = job->title();
    try {
        auto running = runRaising(job, std::move(work));
        co_await running;
        if (watch) watch->setResult(done);
        // The outcomes other than success are already shown to the user when this returns false,
        // so callers only tidy up and must not report again.
        co_return true;
    } catch (const CancelledException &) {
        // Caught before the general case, so that stopping a transfer reads as "Download a.txt:
        // cancelled" and is not examined as a possible connection loss.
        if (self) report(QStringLiteral("%1: cancelled").arg(title), false);
    } catch (const std::exception &error) {
        if (self) reportFailure(client, error);
    }
    co_return false;
}

QCoro::Task<> WirelessConnectionController::download(FileEntry entry) {
    const auto client = m_client;
    if (!client) co_return;
    QPointer<WirelessConnectionController> self(this);
    update({.busy = true, .status = QStringLiteral("Downloading %1\u2026").arg(entry.name)});
    const QString dir = downloadsDir();
    const PathRules rules = hostRules();
    // Lives for this one download, so with several ticked items each gets a session of its own.
    ConflictSession conflicts(m_resolver);
    try {
        if (!QDir().mkpath(dir))
            throw FileSystemException(QStringLiteral("Cannot create folder"), dir);
        // The name comes from the phone: it becomes a path here only as one plain name.
        QString name = entry.name;
        QString target = paths::peerChildPath(dir, name, rules);
        const QFileInfo existing(target);
        // exists() follows links and is false for a link whose target is missing, so the second
        // test is needed to see that such a name is taken.
        if (existing.exists() || existing.isSymLink()) {
            auto asking = conflicts.resolve({name, entry.isDir, dir});
            const ConflictChoice choice = co_await asking;
            if (!self) co_return;
            if (choice == ConflictChoice::Skip) {
                report(skippedText(name, dir));
                // After a disconnect the reset has already cleared the flag, and by now it may
                // belong to a new connection attempt, so it is left alone.
                if (m_state.connected) update({.busy = false});
                co_return;
            }
            if (choice == ConflictChoice::KeepBoth) {
                // Candidates are tested on disk in the same way as the original name, broken links
                // included. The target is then built again from the name that was found free.
                name = keepBothName(name, entry.isDir, [&](const QString &candidate) {
                    const QFileInfo info(paths::peerChildPath(dir, candidate, rules));
                    return info.exists() || info.isSymLink();
                });
                target = paths::peerChildPath(dir, name, rules);
            } else {
                // Describes the computer's item, not the phone's: path, size and time come from
                // the disk. A folder gets -1 as its size.
                FileEntry old{target,
                              entry.name,
                              existing.isDir(),
                              FileLocation::Computer,
                              existing.isDir() ? -1 : existing.size(),
                              existing.lastModified()};
                auto trashing = trashBeforeReplacing(std::move(old));
                co_await trashing;
                if (!self) co_return;
            }
        }
        // The copy itself is a job: listed, cancellable, stopped at quit; a stopped download
        // leaves nothing at the target.
        Job *job = startJob(QStringLiteral("Download %1").arg(name), QStringLiteral("Downloading"));
        const std::stop_token stop = job->stopToken();
        QString status;
        bool saved = false;
        if (entry.isDir) {
            status = QStringLiteral("Saved folder %1 to %2").arg(name, dir);
            auto running =
                runTransfer(client, job,
                            client->downloadDir(entry.path, target, stop, progressOf(job)), status);
            saved = co_await running;
        } else {
            // keepingPath writes through this pointer when the download ends. The variable lives
            // in this coroutine, which waits for the transfer, so it outlasts the write. It can
            // differ from `target`, hence the status is put together only afterwards.
            QString written = target;
            auto running = runTransfer(
                client, job,
                keepingPath(
                    client->download(entry.path, target, entry.modified, stop, progressOf(job)),
                    &written),
                QStringLiteral("Saved to ") + target);
            saved = co_await running;
            status = QStringLiteral("Saved to ") + written;
        }
        if (!self) co_return;
        if (saved) report(status);
    } catch (const std::exception &error) {
        if (self) reportFailure(client, error);
    }
    // Reached after success, failure and cancel alike; report(status) above leaves the busy flag
    // set, so it is cleared here.
    if (self && m_state.connected) update({.busy = false});
}

QCoro::Task<> WirelessConnectionController::upload(QString localPath, QString name) {
    const auto client = m_client;
    if (!client) co_return;
    QPointer<WirelessConnectionController> self(this);
    // Fixed at the start: if the user opens another folder while the question is open, the file
    // still goes to the folder where the upload began, and names are checked against that folder's
    // listing.
    const QString path = m_state.path;
    // The listing on the page is what the user sees of the folder, and what tells the taken
    // names.
    const FileEntries listing = m_state.entries;
    update({.busy = true, .status = QStringLiteral("Uploading %1\u2026").arg(name)});
    ConflictSession conflicts(m_resolver);
    QString uploadName = name;
    try {
        if (const FileEntry *existing = findByName(listing, name)) {
            // A copy that can be handed on to the trash step, independent of the pointer into the
            // listing.
            const FileEntry old = *existing;
            auto asking = conflicts.resolve({name, false, path});
            const ConflictChoice choice = co_await asking;
            if (!self) co_return;
            if (choice == ConflictChoice::Skip) {
                report(skippedText(name, path), false);
                co_return;
            }
            if (choice == ConflictChoice::KeepBoth)
                uploadName = keepBothName(name, false, [&listing](const QString &candidate) {
                    // "Keep both" looks for a free name in the listing taken at the start, without
                    // asking the phone again.
                    return findByName(listing, candidate) != nullptr;
                });
            else {
                auto trashing = trashBeforeReplacing(old);
                co_await trashing;
            }
            if (!self) co_return;
        }
    } catch (const std::exception &error) {
        if (self) reportFailure(client, error);
        // Ends here so that a failed question or a failed move to the trash never leads on to the
        // upload itself.
        co_return;
    }
    const QString status = QStringLiteral("Uploaded %1 to %2").arg(uploadName, path);
    Job *job = startJob(QStringLiteral("Upload %1").arg(uploadName), QStringLiteral("Uploading"));
    auto running = runTransfer(
        client, job, client->upload(localPath, path, uploadName, job->stopToken(), progressOf(job)),
        status);
    const bool sent = co_await running;
    if (!self) co_return;
    if (!sent) {
        if (m_state.connected) update({.busy = false});
        co_return;
    }
    // load puts its own text into the status line at once, so the signal that report sends is what
    // keeps this result visible. load lists the folder shown now, which may no longer be the one
    // uploaded to.
    report(status);
    co_await load();
}

QCoro::Task<QList<DiscoveredDevice>> WirelessConnectionController::discover() {
    QPointer<WirelessConnectionController> self(this);
    update({.busy = true, .status = kSearching});
    QList<DiscoveredDevice> devices;
    std::optional<QString> failure;
    try {
        devices = co_await m_discover();
    } catch (const std::exception &error) {
        failure = QStringLiteral("Could not search the Wi-Fi network: ") + errorText(error);
    }
    // On success `failure` is empty, and an absent status keeps the old one: the searching text
    // stays until the caller sets another. On failure the caller gets an empty list and the reason
    // is in the status.
    if (self) update({.busy = false, .status = failure});
    co_return devices;
}

void WirelessConnectionController::setHost(const QString &address) {
    update({.host = address});
}

void WirelessConnectionController::setAnnouncedName(const QString &hostPort, const QString &name) {
    m_announcedNames.insert(hostPort, name.trimmed());
}

QString WirelessConnectionController::announcedNameFor(const QString &address) const {
    return m_announcedNames.value(address.trimmed());
}

void WirelessConnectionController::setAnnouncedCertificate(const QString &hostPort,
                                                           const QString &fingerprint) {
    // Normalized on the way in, so connect can use the value as it is. A later announcement for
    // the same address replaces the former, and an empty one makes the lookup find nothing.
    m_announcedCertificates.insert(hostPort.trimmed(), normalizedFingerprint(fingerprint));
}

QString WirelessConnectionController::rememberedCertificate(const QString &hostPort) const {
    // With a settings service only its map is asked, and m_metCertificates is not consulted.
    // Normalizing again means that a stored text that yields no fingerprint counts as none
    // remembered.
    const QString stored = m_settings ? m_settings->companionCertificates().value(hostPort)
                                      : m_metCertificates.value(hostPort);
    return normalizedFingerprint(stored);
}

QCoro::Task<> WirelessConnectionController::rememberCertificate(QString hostPort,
                                                                QString fingerprint) {
    m_metCertificates.insert(hostPort, fingerprint);
    if (!m_settings) co_return;
    // The whole map is read, extended and written back, because the setter takes all the
    // certificates at once; passing just the new one would leave out the other phones.
    SettingsService::StringMap certificates = m_settings->companionCertificates();
    certificates.insert(hostPort, fingerprint);
    try {
        co_await m_settings->setCompanionCertificates(std::move(certificates));
    } catch (const std::exception &) {
        // Not remembered: the next connection pins the beacon's or a typed certificate again.
    }
}

void WirelessConnectionController::setStatus(const QString &text) {
    update({.status = text});
}

void WirelessConnectionController::disconnect() {
    reset(std::nullopt);
}

void WirelessConnectionController::onConnectionLost() {
    reset(kConnectionLost);
    Q_EMIT reported(kConnectionLost);
}

void WirelessConnectionController::reset(std::optional<QString> status) {
    stopHeartbeat();
    // The client is taken out of m_client before it is closed, so operations that fail because of
    // the closing already find it replaced and do not report a second time.
    if (auto client = std::exchange(m_client, nullptr)) client->close();
    // Built fresh rather than with copyWith, where an absent status means "keep": this is how the
    // status, the listing, the path and the encryption fields return to their defaults. Host and
    // PIN are carried over for the next attempt.
    WirelessState next;
    next.host = m_state.host;
    next.pin = m_state.pin;
    next.status = std::move(status);
    setState(std::move(next));
}

void WirelessConnectionController::setHeartbeatInterval(int ms) {
    m_heartbeatMs = ms;
    if (m_heartbeat) m_heartbeat->setInterval(ms);
}

void WirelessConnectionController::startHeartbeat() {
    // Removes a timer left from the previous connection, so that a reconnect does not leave two of
    // them pinging.
    stopHeartbeat();
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(m_heartbeatMs);
    QObject::connect(m_heartbeat, &QTimer::timeout, this, [this] {
        if (!m_client || !m_state.connected) return;
        // Each tick pings on its own: a slow answer does not hold up the next tick.
        startDetached([](QPointer<WirelessConnectionController> self,
                         std::shared_ptr<WirelessClient> client) -> QCoro::Task<> {
            const bool alive = co_await client->ping();
            // Comparing clients keeps a late ping of a replaced client from dropping the new
            // connection. It also keeps the loss to one report: if two pings are waiting and both
            // fail, the first resets m_client and the second no longer matches.
            if (!alive && self && self->m_client == client) self->onConnectionLost();
        }(this, m_client));
    });
    m_heartbeat->start();
}

void WirelessConnectionController::stopHeartbeat() {
    // The pointer is cleared along with the deletion, so calling this with no timer running does
    // nothing.
    delete std::exchange(m_heartbeat, nullptr);
}

void WirelessConnectionController::connectTo(const QString &address, const QString &pin,
                                             const QString &fingerprint) {
    // connect takes its strings by value, so the coroutine has its own copies once the caller's
    // references are gone.
    startDetached(connect(address, pin, fingerprint));
}

void WirelessConnectionController::refresh() {
    startDetached(load());
}

void WirelessConnectionController::openRow(int row) {
    if (m_entryModel->isValidRow(row)) open(m_entryModel->at(row));
}

void WirelessConnectionController::downloadRow(int row) {
    // The entry is passed by value, so the download keeps it even if a new listing fills the model
    // meanwhile. A row that no longer exists is ignored.
    if (m_entryModel->isValidRow(row)) startDetached(download(m_entryModel->at(row)));
}

void WirelessConnectionController::uploadFile(const QString &localPath, const QString &name) {
    startDetached(upload(localPath, name));
}

}  // namespace velomere
