// The connection to the Velomere phone app over Wi-Fi: the one live client, the heartbeat that
// notices when the phone went away, and the state of the Wi-Fi Connect page (folder, listing,
// busy flag, one-line status). Lives as long as the application, so leaving the page keeps the
// phone connected.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "core/conflict.h"
#include "core/models/file_entry.h"
#include "data/wireless/discovery.h"

namespace velomere {

class FileEntryModel;
class Job;
class JobTracker;
class SettingsService;
class WirelessClient;

// The state of the connection and the page; immutable, replaced whole on every change.
struct WirelessState {
    static inline const QString kRootPath = QStringLiteral("/storage/emulated/0");

    bool connected = false;
    QString host;  // the address text as typed (untrimmed) or as discovery filled it in
    QString pin;   // the PIN text as typed (untrimmed)
    QString path = kRootPath;
    FileEntries entries;
    bool busy = false;
    std::optional<QString> status;
    // Of the connection: whether it is HTTPS with a pinned certificate, and then the code the
    // phone shows for that certificate too.
    bool encrypted = false;
    QString verificationCode;

    // The fields to change; an absent one keeps its value (so the status is never cleared).
    struct Changes {
        std::optional<bool> connected{};
        std::optional<QString> host{};
        std::optional<QString> pin{};
        std::optional<QString> path{};
        std::optional<FileEntries> entries{};
        std::optional<bool> busy{};
        std::optional<QString> status{};
        std::optional<bool> encrypted{};
        std::optional<QString> verificationCode{};
    };
    WirelessState copyWith(const Changes &changes) const;
};

class WirelessConnectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString host READ host NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString pin READ pin NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString path READ path NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString status READ statusText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString verificationCode READ verificationCode NOTIFY stateChanged FINAL)
    Q_PROPERTY(velomere::FileEntryModel *entries READ entryModel CONSTANT FINAL)
    // The files ticked in the listing, for a download of several at once.
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged FINAL)

public:
    using DiscoverFunction = std::function<QCoro::Task<QList<DiscoveredDevice>>()>;
    // Puts an existing item (a computer item before a download replaces it, a phone item
    // before an upload does) into its side's trash; false when it could not.
    using TrashExisting = std::function<QCoro::Task<bool>(FileEntry)>;

    static constexpr int kHeartbeatMs = 4000;
    static inline const QString kConnectFailed =
        QStringLiteral("Could not connect \u2014 check the address, PIN, and Wi-Fi.");
    static inline const QString kConnectionLost =
        QStringLiteral("Connection lost \u2014 the phone server stopped. Tap Reconnect.");
    static inline const QString kSearching = QStringLiteral("Searching the Wi-Fi network\u2026");

    explicit WirelessConnectionController(QObject *parent = nullptr);
    ~WirelessConnectionController() override;

    // QObject's own connect stays usable beside the operation of that name.
    using QObject::connect;

    const WirelessState &state() const { return m_state; }
    // The current client, or none. A phone file source may keep it after it was closed.
    std::shared_ptr<WirelessClient> client() const { return m_client; }

    // Tries a new connection; on success makes it current and lists the root folder. A phone
    // whose certificate is known (typed `fingerprint`, else the one remembered for the
    // address, else the one its beacon announced) is spoken to over HTTPS only, pinned to that
    // certificate; the first time one is met it is remembered for the address.
    QCoro::Task<> connect(QString address, QString pin, QString fingerprint = {});
    // Lists `path` again.
    QCoro::Task<> load();
    // Opens a folder entry; files do nothing.
    void open(const FileEntry &entry);
    // Goes to the parent folder, not above "/storage".
    Q_INVOKABLE void up();
    // Saves a file, or a folder with its contents, into the Downloads folder under the entry's
    // name. A name that is taken is resolved by asking (skip, keep both, replace).
    QCoro::Task<> download(FileEntry entry);
    // Sends a computer file into `path` under `name`, then lists it again. A name the listing
    // shows as taken is resolved by asking, as for downloads.
    QCoro::Task<> upload(QString localPath, QString name);
    // Listens for phones on the network; none when the search failed.
    QCoro::Task<QList<DiscoveredDevice>> discover();
    Q_INVOKABLE void setHost(const QString &address);
    // Replaces the status line with what the page learned on its own (what "Find" heard).
    Q_INVOKABLE void setStatus(const QString &text);
    // The name a phone announced for itself at `hostPort` (what "Find" heard), so that the
    // phone goes by that name once connected there; and that name for an address, if any.
    void setAnnouncedName(const QString &hostPort, const QString &name);
    QString announcedNameFor(const QString &address) const;
    // The certificate a beacon from `hostPort` announced (empty for a plain phone).
    void setAnnouncedCertificate(const QString &hostPort, const QString &fingerprint);
    // Where certificates met are remembered; without one they last as long as the controller.
    void setSettings(SettingsService *settings) { m_settings = settings; }
    // Where downloads and uploads are listed as jobs (the session's Transfers panel). Without
    // one they are jobs of the controller alone, still cancellable and stopped at quit.
    void setJobs(JobTracker *jobs) { m_jobs = jobs; }
    // Drops the connection and resets the state (the typed address and PIN stay).
    Q_INVOKABLE void disconnect();

    // The same operations for the page, started without waiting.
    Q_INVOKABLE void connectTo(const QString &address, const QString &pin,
                               const QString &fingerprint = QString());
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openRow(int row);
    Q_INVOKABLE void downloadRow(int row);
    Q_INVOKABLE void uploadFile(const QString &localPath, const QString &name);
    // Ticks or unticks a row; a new listing starts with none ticked.
    Q_INVOKABLE void toggleRow(int row);
    Q_INVOKABLE void clearSelection();
    int selectedCount() const { return int(m_selected.size()); }
    // Downloads the ticked items one after the other, each as `download` does.
    QCoro::Task<> downloadSelection();
    Q_INVOKABLE void downloadSelected();

    // The operating system's Downloads folder of the user.
    static QString downloadsDir();

    // Asks what to do when a download or an upload meets a name that is taken. Without one
    // such an item is skipped: nothing is replaced unasked.
    void setConflictResolver(ConflictResolver resolver) { m_resolver = std::move(resolver); }
    // How "Replace" puts the existing item aside first. Without one, replacing fails.
    void setTrashExisting(TrashExisting trash) { m_trashExisting = std::move(trash); }

    // Test seams: the heartbeat period and the search for phones.
    void setHeartbeatInterval(int ms);
    void setDiscoverFunction(DiscoverFunction discover) { m_discover = std::move(discover); }

    bool connected() const { return m_state.connected; }
    QString host() const { return m_state.host; }
    QString pin() const { return m_state.pin; }
    QString path() const { return m_state.path; }
    bool busy() const { return m_state.busy; }
    QString statusText() const { return m_state.status.value_or(QString()); }
    bool hasStatus() const { return m_state.status.has_value(); }
    bool encrypted() const { return m_state.encrypted; }
    QString verificationCode() const { return m_state.verificationCode; }
    FileEntryModel *entryModel() const { return m_entryModel; }

Q_SIGNALS:
    void stateChanged();
    // An outcome the user should see even once the status line has moved on (an upload's
    // result gives way to the listing at once): a download's or an upload's result, a
    // failure, a lost connection.
    void reported(const QString &text);

private:
    void setState(WirelessState state);
    void update(const WirelessState::Changes &changes);
    // Puts `text` into the status line and reports it.
    void report(const QString &text, std::optional<bool> busy = std::nullopt);
    void startHeartbeat();
    void stopHeartbeat();
    void onConnectionLost();
    // Drops the client and the heartbeat and resets the state with `status`.
    void reset(std::optional<QString> status);
    static bool isConnectionLost(const std::exception &error);
    // Shows the failure of an operation on `client`: a lost connection resets the state, any
    // other failure becomes the status.
    void reportFailure(const std::shared_ptr<WirelessClient> &client, const std::exception &error);
    // Whether `client` is still the current one; answers of a replaced or closed client are
    // dropped, so that they cannot undo a disconnect or a newer connection.
    bool isCurrent(const std::shared_ptr<WirelessClient> &client) const;
    // The certificate remembered for an address (normalized), empty when none is.
    QString rememberedCertificate(const QString &hostPort) const;
    QCoro::Task<> rememberCertificate(QString hostPort, QString fingerprint);
    // Puts `existing` into its side's trash before it is replaced; raises when it could not.
    QCoro::Task<> trashBeforeReplacing(FileEntry existing);
    // A download's or an upload's job, listed where jobs are.
    Job *startJob(const QString &title, const QString &activity);
    // Runs a transfer as `job`; on success the job's result is `done`, a cancel and a failure
    // are reported. Answers whether it succeeded.
    QCoro::Task<bool> runTransfer(std::shared_ptr<WirelessClient> client, Job *job,
                                  QCoro::Task<> work, QString done);

    WirelessState m_state;
    QHash<QString, QString> m_announcedNames;         // "address:port" → name
    QHash<QString, QString> m_announcedCertificates;  // "address:port" → fingerprint
    QHash<QString, QString> m_metCertificates;        // when there is no preference store
    SettingsService *m_settings = nullptr;
    JobTracker *m_jobs = nullptr;
    QList<QPointer<Job>> m_jobsRunning;
    std::shared_ptr<WirelessClient> m_client;
    QTimer *m_heartbeat = nullptr;
    int m_heartbeatMs = kHeartbeatMs;
    DiscoverFunction m_discover;
    ConflictResolver m_resolver;
    TrashExisting m_trashExisting;
    FileEntryModel *m_entryModel;
    QSet<QString> m_selected;  // paths of the ticked rows
};

}  // namespace velomere
