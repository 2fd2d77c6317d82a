// Unpacks a ZIP archive that came from outside (a phone's folder, the platform tools) below one
// folder of the computer, without letting any entry land anywhere else, fill the disk or run
// on after a stop.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace velomere {

// An archive entry that was not written, and why ("its name leads outside the folder", "a
// link").
struct LeftOutEntry {
    QString name;
    QString reason;
    bool operator==(const LeftOutEntry &) const = default;
};

// How much an archive may unpack to: no more than the free space of the target's drive, and no
// more than `maxRatio` times its own size (an archive of a few megabytes that expands to
// gigabytes is a trap, not a folder).
struct UnpackLimits {
    static constexpr double kMaxRatio = 200;
    double maxRatio = kMaxRatio;
    // The bytes free for writing below a folder; the drive's own figure unless a test says
    // otherwise.
    std::function<qint64(const QString &folder)> freeBytes;

    qint64 freeBelow(const QString &folder) const;
    // Raises Exception (its text begins with `what`) naming the figures when `total` bytes
    // unpacked from an archive of `archiveBytes` (-1: not known) would break a limit.
    void check(const QString &what, qint64 total, qint64 archiveBytes, const QString &folder) const;
};

// Unpacks the archive file at `archivePath` below `dir` (created when missing), in archive
// order: folder entries create folders, file entries create their parents and replace an
// existing file; files and folders keep the archive's modification times. Entries whose names
// are absolute, carry a drive letter, a ".." segment, a NUL or a segment that cannot be a file
// name here are left out, and links are never written; the answer lists what was left out.
// Every file waits under a name of its own until the whole archive unpacked, so that a failure
// or a stop (checked at every entry and every piece of one) leaves nothing behind but the
// folders that were there before. Failures raise Exception (an unreadable archive, or one
// beyond `limits`, whose text begins with `what`), FileSystemException or CancelledException.
// `written` hears the bytes written so far after every piece. Blocking: run it on a worker.
QList<LeftOutEntry> unpackZip(const QString &archivePath, const QString &dir, const QString &what,
                              std::stop_token stop = {}, const UnpackLimits &limits = {},
                              const std::function<void(qint64 bytes)> &written = {});

// The place of an archive entry below the target folder as "a/b/c" ("\\" read as "/"), or none
// for a name that would lead elsewhere: absolute, with a drive letter, with a ".." segment, or
// with a segment that this computer would read as more than one name.
std::optional<QString> safeRelativeName(QString name);
// Whether `folder`, once it exists, still lies below `canonicalBase` when links are resolved.
bool staysInside(const QString &folder, const QString &canonicalBase);

// Why an entry of this name is not written, or none for a name that may be: a NUL (which
// would cut the name short on the way to the file system), or a place outside the folder.
std::optional<QString> refusedNameReason(const QString &name);

// What an unpacking makes: the target `base` (created with its parents at once) and every
// folder below it, each created and checked to lie inside the target once, however many
// entries it holds, and the files it put at names that were free. Unless kept, those files and
// then the folders it created (when empty, deepest first) are removed again as it goes away,
// so that a failure halfway through putting files in place takes back what it placed. Raises
// FileSystemException when a folder cannot be created.
class UnpackFolders {
public:
    explicit UnpackFolders(const QString &base);
    ~UnpackFolders();
    UnpackFolders(const UnpackFolders &) = delete;
    UnpackFolders &operator=(const UnpackFolders &) = delete;

    // Creates `folder` and its parents when missing; answers whether it lies inside the base.
    bool prepare(const QString &folder);
    // A file was put in place at `path`, a name that was free before.
    void placed(const QString &path) { m_placed.append(path); }
    // Everything went well: what was created stays.
    void keep() {
        m_created.clear();
        m_placed.clear();
    }

private:
    void create(const QString &folder);

    QString m_canonicalBase;
    QSet<QString> m_checked;  // with their answer in m_inside
    QSet<QString> m_inside;
    QList<QString> m_created;  // in the order they were made
    QList<QString> m_placed;
};

// One line for the user naming the entries left out (the first few of them).
QString describeLeftOut(const QList<LeftOutEntry> &leftOut);

}  // namespace velomere
