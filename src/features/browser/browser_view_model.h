// The main window's logic: the phone picker (labels that tell like phones apart, each phone's
// room), the device error row, "Make wireless" with its messages, the offer for phones newly
// attached by USB, the notice when the phone shown goes away or comes back, the free room of
// each pane's folder, and the folder mirror's planning.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "core/conflict.h"
#include "core/job.h"
#include "core/models/file_entry.h"
#include "core/models/remote_device.h"
#include "features/browser/pane_keymap.h"
#include "features/browser/undo_history.h"

class QMimeData;

namespace velomere {

class AdbService;
class DevicesController;
class KnownDevicesController;
class LocalFsService;
class PaneController;
class RemoteSource;
class SelectedDevice;
class SelectedDeviceId;
class TransferController;
class TrashController;
class WirelessConnectionController;

// The mirror's plan as its confirmation shows it: how many items it copies, how many of them
// have a hidden name while the panes hide such names, and the folder they go into.
struct MirrorPlan {
    Q_GADGET
    QML_VALUE_TYPE(mirrorPlan)
    Q_PROPERTY(int count MEMBER count FINAL)
    Q_PROPERTY(int hidden MEMBER hidden FINAL)
    Q_PROPERTY(QString destination MEMBER destination FINAL)

public:
    int count = 0;
    int hidden = 0;
    QString destination;
};

// A phone in the picker: its label told apart from a like-named phone's (`display`), how it is
// reached, whether it allowed this computer, and its free and total room once known. An entry
// with an empty id stands for none.
struct PickerEntry {
    Q_GADGET
    QML_VALUE_TYPE(pickerEntry)
    Q_PROPERTY(QString id MEMBER id FINAL)
    Q_PROPERTY(QString display MEMBER display FINAL)
    Q_PROPERTY(QString serial MEMBER serial FINAL)
    Q_PROPERTY(bool wifi MEMBER wifi FINAL)
    Q_PROPERTY(bool authorized MEMBER authorized FINAL)
    Q_PROPERTY(QString space MEMBER space FINAL)

public:
    QString id;
    QString display;
    QString serial;
    bool wifi = false;
    bool authorized = false;
    QString space;
};

// One name the search found below a pane's folder: where it is, the folder it lies in, and
// what the result row shows of it.
struct SearchHit {
    Q_GADGET
    QML_VALUE_TYPE(searchHit)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString path MEMBER path FINAL)
    Q_PROPERTY(QString folder MEMBER folder FINAL)
    Q_PROPERTY(bool isDir MEMBER isDir FINAL)
    Q_PROPERTY(QString sizeText MEMBER sizeText FINAL)

public:
    QString name;
    QString path;
    QString folder;
    bool isDir = false;
    QString sizeText;

    // Equal rows leave a list that QML shows unchanged (its delegates stay).
    bool operator==(const SearchHit &) const = default;
};

// What the quick preview shows of a file: its name and size, the kind of view ("image",
// "text" or "" for none), an image's address or the start of a text, and otherwise the note
// that says why there is nothing to show.
struct FilePreview {
    Q_GADGET
    QML_VALUE_TYPE(filePreview)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString path MEMBER path FINAL)
    Q_PROPERTY(QString sizeText MEMBER sizeText FINAL)
    Q_PROPERTY(QString kind MEMBER kind FINAL)
    Q_PROPERTY(QUrl url MEMBER url FINAL)
    Q_PROPERTY(QString text MEMBER text FINAL)
    Q_PROPERTY(QString note MEMBER note FINAL)

public:
    QString name;
    QString path;
    QString sizeText;
    QString kind;
    QUrl url;
    QString text;
    QString note;

    bool operator==(const FilePreview &) const = default;
};

class BrowserViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(velomere::BrowserViewModel::Picker picker READ picker NOTIFY devicesChanged FINAL)
    // The picker's entries (PickerEntry values), and the one at pickerIndex (none: empty id).
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged FINAL)
    Q_PROPERTY(int pickerIndex READ pickerIndex NOTIFY devicesChanged FINAL)
    Q_PROPERTY(velomere::PickerEntry pickedEntry READ pickedEntry NOTIFY devicesChanged FINAL)
    Q_PROPERTY(QString deviceError READ deviceError NOTIFY devicesChanged FINAL)
    Q_PROPERTY(bool toolMissing READ toolMissing NOTIFY devicesChanged FINAL)
    // The adb path the user chose, while the list fails because nothing runnable lies there.
    Q_PROPERTY(QString missingChosenAdb READ missingChosenAdb NOTIFY devicesChanged FINAL)
    Q_PROPERTY(bool showMakeWireless READ showMakeWireless NOTIFY devicesChanged FINAL)
    Q_PROPERTY(bool hasDevice READ hasDevice NOTIFY devicesChanged FINAL)
    // Why the phone pane has no phone (PhonePresent while it has one).
    Q_PROPERTY(velomere::BrowserViewModel::NoPhoneReason noPhoneReason READ noPhoneReason NOTIFY
                   devicesChanged FINAL)
    // The phone the phone pane shows, by its name in the picker; empty when none.
    Q_PROPERTY(QString shownName READ shownName NOTIFY devicesChanged FINAL)
    // The free room of each pane's folder ("12.3 GB free of 64.0 GB"); empty while unknown.
    Q_PROPERTY(QString computerSpace READ computerSpace NOTIFY spaceChanged FINAL)
    Q_PROPERTY(QString phoneSpace READ phoneSpace NOTIFY spaceChanged FINAL)
    // There is a delete or rename that Ctrl+Z takes back.
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged FINAL)
    // Work on the phone the phone pane shows under its rows: a file fetched to be opened, an
    // app installed; "" when none. Its share done is negative while unknown; only a fetch can
    // be cancelled.
    Q_PROPERTY(QString phoneWork READ phoneWork NOTIFY phoneWorkChanged FINAL)
    Q_PROPERTY(double phoneWorkFraction READ phoneWorkFraction NOTIFY phoneWorkChanged FINAL)
    Q_PROPERTY(bool phoneWorkCancellable READ phoneWorkCancellable NOTIFY phoneWorkChanged FINAL)
    // The search below a pane's folder: its rows (SearchHit values),
    // whether it runs, and what it found ("12 found below DCIM", "Nothing found").
    Q_PROPERTY(QVariantList searchResults READ searchResults NOTIFY searchChanged FINAL)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged FINAL)
    Q_PROPERTY(QString searchStatus READ searchStatus NOTIFY searchChanged FINAL)
    // The keys of each pane's listing.
    Q_PROPERTY(velomere::PaneKeymap *computerKeys READ computerKeys CONSTANT FINAL)
    Q_PROPERTY(velomere::PaneKeymap *phoneKeys READ phoneKeys CONSTANT FINAL)

public:
    // What the picker's place shows: Loading until the first list is there, the device error
    // row, the no-phone text, or the drop-down.
    enum class Picker { Loading, Error, Empty, List };
    Q_ENUM(Picker)
    // What the phone pane without a phone says: the adb the user chose is missing, no adb was
    // found, the list is still coming, the phones listed have not allowed this computer, or
    // simply no phone.
    enum class NoPhoneReason {
        PhonePresent,
        AdbChosenMissing,
        AdbMissing,
        ListComing,
        PhoneNotAllowed,
        NoPhoneConnected
    };
    Q_ENUM(NoPhoneReason)
    // The rule: the first of those that holds.
    static NoPhoneReason noPhoneReasonFor(bool hasDevice, bool chosenAdbMissing, bool toolMissing,
                                          Picker picker);

    // What the window works on; the app layer fills it. Every pointer is required and
    // outlives the model.
    struct Deps {
        DevicesController *devices = nullptr;
        SelectedDeviceId *selectedId = nullptr;
        SelectedDevice *selected = nullptr;
        KnownDevicesController *knownDevices = nullptr;
        // The adb service in use now (it is replaced when the adb path changes).
        std::function<std::shared_ptr<AdbService>()> adbService;
        PaneController *computerPane = nullptr;
        PaneController *devicePane = nullptr;
        TransferController *transfers = nullptr;
        TrashController *trash = nullptr;
        LocalFsService *fs = nullptr;
        // Where a drop asks about a name the folder already holds.
        ConflictResolver resolveConflict;
        // The companion connection, for "Reconnect" of a companion phone that went away;
        // without it only adb phones over Wi-Fi can be reconnected from the notice.
        WirelessConnectionController *companion = nullptr;
        // The selected phone's source (none without a phone), for fetching a file to open.
        std::function<std::shared_ptr<RemoteSource>()> source;
    };

    explicit BrowserViewModel(Deps deps, QObject *parent = nullptr);

    Picker picker() const;
    NoPhoneReason noPhoneReason() const;
    QVariantList devices() const;
    int pickerIndex() const;
    PickerEntry pickedEntry() const;
    QString deviceError() const;
    bool toolMissing() const;
    QString missingChosenAdb() const;
    bool showMakeWireless() const;
    bool hasDevice() const;
    QString shownName() const { return m_shownName; }
    QString computerSpace() const;
    QString phoneSpace() const;

    // Picks the entry at a picker row; an unauthorized entry is ignored.
    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void refreshDevices();
    // Asks every listed adb phone for its room again (the picker does so as it opens).
    Q_INVOKABLE void refreshPickerSpace();
    // "Reconnect" of the notice that a phone went away: connects to it again (adb over Wi-Fi,
    // or the companion) and makes it the chosen phone.
    Q_INVOKABLE void reconnect(const QString &deviceId);
    // "Make wireless" for the selected phone, or for the phone with the given id.
    Q_INVOKABLE void makeWireless(const QString &deviceId = QString());

    // The mirror: plans the copy from one pane's folder into the other's, every entry of it.
    // A count of 0 means nothing to copy.
    Q_INVOKABLE velomere::MirrorPlan planMirror(bool toPhone);
    // Starts the planned copy (after the user confirmed it).
    Q_INVOKABLE void startMirror();

    // The paths of a pane's selected entries, in listing order.
    Q_INVOKABLE QStringList selectedPaths(bool deviceSide) const;
    // Copies (or moves) a pane's entries to the other side, then clears that pane's selection.
    Q_INVOKABLE void transferPaths(bool fromDevice, const QStringList &paths, bool move);
    // Sends entries of a pane to their side's trash, refreshes the pane, offers to undo it
    // (movedToTrash) and reports failures with their reason.
    Q_INVOKABLE void deleteToTrash(bool deviceSide, const QStringList &paths);
    // Brings back the items of one move to the trash, by their record ids.
    Q_INVOKABLE void undoTrash(const QVariantList &ids);
    // Files and folders dropped from the operating system onto a pane: copied into its folder,
    // a clashing name asked about like any copy.
    Q_INVOKABLE void dropUrls(bool ontoDevice, const QList<QUrl> &urls);

    // The clipboard, undo, opening and dragging out (browser_actions.cpp).

    // Puts a pane's items on the clipboard; the computer's as files, which the system's file
    // managers take too. A paste of cut items in the other pane moves them.
    Q_INVOKABLE void copyToClipboard(bool deviceSide, const QStringList &paths, bool cut);
    // Pastes into a pane's folder: the other pane's items copied (or moved, when cut) as by
    // the copy button, or the files another app put on the clipboard, copied as a drop is.
    Q_INVOKABLE void paste(bool ontoDevice);
    bool canUndo() const { return !m_undo.isEmpty(); }
    // Takes back the last delete to trash (restores the items) or rename (renames back).
    Q_INVOKABLE void undo();
    // Opens a file with the system's default app; a phone file is first fetched (a job that
    // Cancel stops) into the per-user cache, where an unchanged copy is opened again.
    Q_INVOKABLE void openItem(bool deviceSide, const QString &path);
    Q_INVOKABLE void cancelPhoneWork();
    // Searches below a pane's folder for names holding `text` (any case): the phone by one
    // `find`, the computer in the background; a new search or Cancel stops the one running.
    Q_INVOKABLE void search(bool deviceSide, const QString &text);
    Q_INVOKABLE void cancelSearch();
    PaneKeymap *computerKeys() const { return m_computerKeys; }
    PaneKeymap *phoneKeys() const { return m_phoneKeys; }
    // Shows or hides the hidden files in both panes (one choice, kept in the settings).
    Q_INVOKABLE void setShowHidden(bool show);
    // A failure's text in plain words (plainFailure), for the pane's own failures.
    Q_INVOKABLE QString plainWords(const QString &errorText) const;
    QVariantList searchResults() const { return m_searchResults; }
    // The search's row `row`; an empty one outside the rows.
    Q_INVOKABLE velomere::SearchHit searchHitAt(int row) const;
    bool searching() const { return !m_search.isNull(); }
    QString searchStatus() const { return m_searchStatus; }
    // At most this many results are listed.
    static constexpr int kSearchLimit = 2000;
    // The computer's items below `folder` whose names hold `text`, at most `limit`; stops
    // early when `stop` is requested.
    static FileEntries searchComputer(const QString &folder, const QString &text, int limit,
                                      std::stop_token stop);
    QString phoneWork() const { return m_phoneWork; }
    double phoneWorkFraction() const { return m_phoneWorkFraction; }
    bool phoneWorkCancellable() const { return !m_fetch.isNull(); }
    // Whether the selected phone is reached over adb, which installs apps.
    Q_INVOKABLE bool canInstallApps() const;
    // Installs the app packages (.apk) among these dropped files on the selected phone, one
    // after another, each outcome said in the snack bar with adb's reason for a refusal.
    Q_INVOKABLE void installApks(const QList<QUrl> &urls);
    // Drags items out of the window to other apps, as files: a computer's as they are, a
    // phone's fetched into a staging folder once the drop reads them. Answers false when
    // nothing started.
    Q_INVOKABLE bool startSystemDrag(bool deviceSide, const QStringList &paths);
    // The data of phone rows dragged out: their files, fetched when the drop reads them
    // (PhoneDragData); null when none of the paths is listed or there is no phone.
    QMimeData *phoneDragData(const QStringList &paths);
    // What the quick preview shows of a file.
    Q_INVOKABLE velomere::FilePreview previewOf(bool deviceSide, const QString &path) const;

    // The files on a clipboard another app filled: its URLs (text/uri-list, or GNOME's own
    // format), local files only, and whether they were cut.
    struct ClipboardFiles {
        QList<QUrl> urls;
        bool cut = false;
    };
    static ClipboardFiles filesOnClipboard(const QMimeData &data);
    // The MIME type that marks the window's own clipboard content.
    static constexpr const char *kItemsMime = "application/x-velomere-items";

    // The name in messages: the label up to the first " · ".
    static QString nameOf(const QString &label);
    // The message for a failed switch to Wi-Fi.
    static QString makeWirelessFailure(const QString &name, const QString &errorText);
    // The picker's text of each entry: its label, with the end of its serial (an adb phone)
    // or its address (the companion) after the name where two names would read alike.
    static QStringList pickerLabels(const RemoteDevices &list);

Q_SIGNALS:
    void devicesChanged();
    // A message for the window's snack bar host.
    void message(const QString &text);
    // A failure for the snack bar host: plain words, and the whole text behind its Details.
    void failed(const QString &words, const QString &detail);
    // Items went to the trash: `text` with an "Undo" action that passes `ids` to undoTrash.
    void movedToTrash(const QString &text, const QVariantList &ids);
    // A persistent offer to make a phone attached by USB wireless.
    void usbOffer(const QString &deviceId, const QString &text);
    // The phone list emptied: remove every message shown or queued.
    void clearMessages();
    // The phone shown changed without the user choosing it (it went away, or came back):
    // `text` says so; a non-empty `reconnectId` offers "Reconnect" for that phone.
    void deviceNotice(const QString &text, const QString &reconnectId);
    void spaceChanged();
    void undoChanged();
    void phoneWorkChanged();
    void searchChanged();

private:
    void onDevicesState();
    // Tells a change of the phone shown that the user did not make.
    void noticeShownChange();
    // The phone shown now and its picker name become what later changes compare with.
    void rememberShown();
    QString pickerNameOf(const QString &id) const;
    bool canReconnect(const RemoteDevice &device) const;
    // Asks for the room of a pane's folder when it was listed anew.
    void onPaneState(bool deviceSide);
    QCoro::Task<> askComputerSpace(QString path);
    QCoro::Task<> askPhoneSpace(QString serial, QString path);
    QCoro::Task<> askPickerSpace(QString id, QString serial);
    QCoro::Task<> reconnectAdb(RemoteDevice device);
    std::optional<RemoteDevice> deviceWithId(const QString &id) const;
    FileEntries entriesOf(bool deviceSide, const QStringList &paths) const;
    // Copies dropped files and folders into the computer pane's folder, asking before a name
    // there is replaced, and reports what could not be copied.
    QCoro::Task<> dropOntoComputer(FileEntries entries);
    PaneController *paneOf(bool deviceSide) const {
        return deviceSide ? m_deps.devicePane : m_deps.computerPane;
    }

    void recordRename(bool deviceSide, const QStringList &paths, const QStringList &oldNames);
    QCoro::Task<> undoStep(UndoStep step);
    QCoro::Task<> fetchAndOpen(FileEntry entry, std::shared_ptr<RemoteSource> source);
    QCoro::Task<> install(QStringList apks);
    QCoro::Task<> runSearch(bool deviceSide, QString folder, QString text);
    void setPhoneWork(const QString &text, double fraction);
    // Tells a failure: `lead` ("Could not undo 2 items"), then the error in plain words.
    void reportFailure(const QString &lead, const QString &errorText);

    Deps m_deps;
    UndoHistory m_undo;
    // Set while an undo renames back: that rename is not recorded again.
    bool m_replaying = false;
    // What the window last put on the clipboard, known by the token in its kItemsMime data.
    struct Clip {
        bool deviceSide = false;
        QStringList paths;
        bool cut = false;
        QByteArray token;
    };
    std::optional<Clip> m_clip;
    QPointer<Job> m_fetch;
    QPointer<Job> m_search;
    PaneKeymap *m_computerKeys = nullptr;
    PaneKeymap *m_phoneKeys = nullptr;
    QVariantList m_searchResults;
    QString m_searchStatus;
    QString m_phoneWork;
    double m_phoneWorkFraction = -1;
    std::optional<QSet<QString>> m_previousIds;
    FileEntries m_plan;
    bool m_planToPhone = false;
    // The phone shown when the list or the choice last changed, and its picker name.
    std::optional<RemoteDevice> m_shown;
    QString m_shownName;
    // The phone that went away last, for "Reconnect" and for the notice of its return.
    std::optional<RemoteDevice> m_departed;
    QString m_departedName;
    // Each pane's folder room; the question asked last per pane wins.
    std::optional<StorageSpace> m_computerSpace;
    std::optional<StorageSpace> m_phoneSpace;
    int m_computerAsked = 0;
    int m_phoneAsked = 0;
    bool m_computerWasLoading = false;
    bool m_phoneWasLoading = false;
    // Phone id → its storage's room, for the picker.
    QHash<QString, StorageSpace> m_pickerSpace;
};

}  // namespace velomere
