// The one interface to the selected phone's files, whichever way the phone is reached:
// AdbSource over the adb tool, WifiSource over the companion app's HTTP client.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <stop_token>

#include "core/models/file_entry.h"
#include "core/models/transfer.h"
#include "data/adb/content_check.h"
#include "data/adb/transfer_line.h"

namespace velomere {

class AdbService;
class WirelessClient;

// What a destination folder can take: its free bytes (none where the side does not tell) and
// its file system as the side names it ("vfat", "ext4"; empty where not told).
struct DestinationRoom {
    std::optional<qint64> free;
    QString fileSystem;
};

class RemoteSource {
public:
    enum class Kind { Adb, Wifi };
    virtual ~RemoteSource() = default;

    virtual Kind kind() const = 0;
    // The folder the phone pane opens first, ending in "/".
    virtual QString rootPath() const = 0;
    // The phone-side trash folder, without a trailing "/".
    QString trashDir() const;

    virtual QCoro::Task<FileEntries> list(QString path) = 0;
    virtual QCoro::Task<> mkdir(QString path) = 0;
    virtual QCoro::Task<> move(QString from, QString to) = 0;
    virtual QCoro::Task<> remove(QString path) = 0;
    virtual QCoro::Task<qint64> statSize(QString path) = 0;
    // The room of the phone volume that holds `folder`. Never fails; unknown by default.
    virtual QCoro::Task<DestinationRoom> room(QString folder);
    // The files below the phone item `path` (the item itself when it is a file) and their
    // sizes; none when they cannot be told. By default from the listings of its folders.
    virtual QCoro::Task<std::optional<PhoneSizes>> filesBelow(QString path,
                                                              std::stop_token stop = {});
    // The first `maxBytes` bytes of a phone file (all of it when shorter): enough of a photo
    // for the preview it carries, without fetching the photo.
    virtual QCoro::Task<QByteArray> readHead(QString path, qint64 maxBytes,
                                             std::stop_token stop = {}) = 0;
    // Copies a phone item to `target`, the computer path it is to have (a free name, already
    // checked); a folder arrives as `target` with everything below it. A stop requested on
    // `stop` ends the copy (its child process or request) with CancelledException; whatever
    // arrived so far stays for the caller to remove.
    virtual QCoro::AsyncGenerator<TransferProgress> pull(FileEntry entry, QString target,
                                                         std::stop_token stop = {}) = 0;
    // Copies a computer item to `target`, the phone path it is to have (a free name).
    virtual QCoro::AsyncGenerator<TransferProgress> push(FileEntry entry, QString target,
                                                         std::stop_token stop = {}) = 0;
    // Whether `entry` may travel with other such items of its folder as one copy (copyGroup):
    // none by default.
    virtual bool travelsInGroup(const FileEntry &entry) const;
    // Copies items that travelsInGroup allows, all from one folder into one folder (a pull
    // from the phone, else a push), as one copy where the route can: each item's figures,
    // then whether it was placed or is left to a copy of its own (by default every item is).
    // A stop ends it with CancelledException, no item of the copy under way placed.
    virtual QCoro::AsyncGenerator<GroupReport> copyGroup(bool pull, QList<GroupItem> items,
                                                         std::stop_token stop = {});
    // Removes what a stopped pull of `entry` to `target` kept for a later copy to continue
    // from (a file's hidden part). Never fails.
    virtual void dropKeptPull(const FileEntry &entry, const QString &target);
    // Compares each pair (a computer file, the phone file copied from or to it) by its
    // contents (data/adb/content_check). A side that cannot digest its files is no failure:
    // the check says it did not run, and why (by default it never runs). A stop requested on
    // `stop` ends it with CancelledException.
    virtual QCoro::Task<ContentCheck> checkContents(QList<QPair<QString, QString>> files,
                                                    std::stop_token stop = {});
    // Whether a stopped push of the computer file `entry` to `target` may have kept its part
    // on the phone (nothing by default: only adb keeps such parts), and its removal there,
    // which never fails either.
    virtual bool keepsPushPart(const FileEntry &entry, const QString &target) const;
    virtual void dropKeptPush(const FileEntry &entry, const QString &target);
};

class AdbSource : public RemoteSource {
public:
    AdbSource(std::shared_ptr<AdbService> service, QString serial);

    Kind kind() const override { return Kind::Adb; }
    QString rootPath() const override { return QStringLiteral("/sdcard/"); }
    const QString &serial() const { return m_serial; }

    QCoro::Task<FileEntries> list(QString path) override;
    QCoro::Task<> mkdir(QString path) override;
    QCoro::Task<> move(QString from, QString to) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<qint64> statSize(QString path) override;
    QCoro::Task<DestinationRoom> room(QString folder) override;
    QCoro::Task<std::optional<PhoneSizes>> filesBelow(QString path,
                                                      std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> readHead(QString path, qint64 maxBytes,
                                     std::stop_token stop = {}) override;
    QCoro::AsyncGenerator<TransferProgress> pull(FileEntry entry, QString target,
                                                 std::stop_token stop = {}) override;
    QCoro::AsyncGenerator<TransferProgress> push(FileEntry entry, QString target,
                                                 std::stop_token stop = {}) override;
    void dropKeptPull(const FileEntry &entry, const QString &target) override;
    QCoro::Task<ContentCheck> checkContents(QList<QPair<QString, QString>> files,
                                            std::stop_token stop = {}) override;
    bool keepsPushPart(const FileEntry &entry, const QString &target) const override;
    void dropKeptPush(const FileEntry &entry, const QString &target) override;
    // A file small enough for a stream (adbstream::kStreamFileAtMost).
    bool travelsInGroup(const FileEntry &entry) const override;
    QCoro::AsyncGenerator<GroupReport> copyGroup(bool pull, QList<GroupItem> items,
                                                 std::stop_token stop = {}) override;

private:
    std::shared_ptr<AdbService> m_service;
    QString m_serial;
    // Sizes of pushed items that a group's copy learnt from the phone as it placed them: the
    // size check right after takes its answer from here instead of asking again. Any other
    // change at a path forgets it.
    QHash<QString, qint64> m_placedSizes;
};

class WifiSource : public RemoteSource {
public:
    explicit WifiSource(std::shared_ptr<WirelessClient> client);

    Kind kind() const override { return Kind::Wifi; }
    QString rootPath() const override { return QStringLiteral("/storage/emulated/0/"); }

    QCoro::Task<FileEntries> list(QString path) override;
    QCoro::Task<> mkdir(QString path) override;
    QCoro::Task<> move(QString from, QString to) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<qint64> statSize(QString path) override;
    QCoro::Task<QByteArray> readHead(QString path, qint64 maxBytes,
                                     std::stop_token stop = {}) override;
    QCoro::AsyncGenerator<TransferProgress> pull(FileEntry entry, QString target,
                                                 std::stop_token stop = {}) override;
    QCoro::AsyncGenerator<TransferProgress> push(FileEntry entry, QString target,
                                                 std::stop_token stop = {}) override;
    void dropKeptPull(const FileEntry &entry, const QString &target) override;
    // The phone app serves no digest of its files: the check never runs.
    QCoro::Task<ContentCheck> checkContents(QList<QPair<QString, QString>> files,
                                            std::stop_token stop = {}) override;

private:
    std::shared_ptr<WirelessClient> m_client;
};

}  // namespace velomere
