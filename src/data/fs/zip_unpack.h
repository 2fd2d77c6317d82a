// Unpacks a ZIP archive that came from outside (a phone's folder, the platform tools) below one
// folder of the computer, without letting any entry land anywhere else.
#pragma once

#include <QString>

namespace velomere {

// Unpacks the archive file at `archivePath` below `dir`, in archive order: folder entries
// create folders, file entries create their parents and replace an existing file. Entries whose
// names are absolute, carry a drive letter or a ".." segment are skipped, and links are never
// written. Failures raise Exception (an unreadable archive, whose text begins with `what`) or
// FileSystemException; entries written before a failure stay. Blocking: run it on a background
// worker.
void unpackZip(const QString &archivePath, const QString &dir, const QString &what);

}  // namespace velomere
