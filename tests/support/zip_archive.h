// ZIP archives written exactly as told, odd entry names included, for the code that unpacks
// archives from outside.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velomere::test {

struct ZipEntry {
    QString name;  // a name ending in "/" is a folder entry
    QByteArray content;
    bool link = false;    // a symbolic link entry (Unix mode 0120777) whose target is `content`
    bool stored = false;  // kept uncompressed, so the archive is as large as its content
};

QByteArray zipArchive(const QList<ZipEntry> &entries);

}  // namespace velomere::test
