// Unpacks a ZIP archive that came from outside (a phone's folder, the platform tools) below one
// folder of the computer, without letting any entry land anywhere else.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velomere {

// An archive entry that was not written, and why ("its name leads outside the folder", "a
// link").
struct LeftOutEntry {
    QString name;
    QString reason;
    bool operator==(const LeftOutEntry &) const = default;
};

// Unpacks the archive file at `archivePath` below `dir` (created when missing), in archive
// order: folder entries create folders, file entries create their parents and replace an
// existing file; files and folders keep the archive's modification times. Entries whose names
// are absolute, carry a drive letter, a ".." segment or a segment that cannot be a file name
// here are left out, and links are never written; the answer lists what was left out. Failures
// raise Exception (an unreadable archive, whose text begins with `what`) or
// FileSystemException; entries written before a failure stay. Blocking: run it on a background
// worker.
QList<LeftOutEntry> unpackZip(const QString &archivePath, const QString &dir, const QString &what);

// The place of an archive entry below the target folder as "a/b/c" ("\\" read as "/"), or none
// for a name that would lead elsewhere: absolute, with a drive letter, with a ".." segment, or
// with a segment that this computer would read as more than one name.
std::optional<QString> safeRelativeName(QString name);
// Whether `folder`, once it exists, still lies below `canonicalBase` when links are resolved.
bool staysInside(const QString &folder, const QString &canonicalBase);

// One line for the user naming the entries left out (the first few of them).
QString describeLeftOut(const QList<LeftOutEntry> &leftOut);

}  // namespace velomere
