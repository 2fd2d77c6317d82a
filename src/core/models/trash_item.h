// One record of the trash: an item moved into the trash folder of its side, and where it came
// from, so that it can be put back or deleted for good.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "core/models/file_entry.h"

namespace velomere {

struct TrashItem {
    qint64 id = 0;
    FileLocation location = FileLocation::Computer;
    QString name;          // the item's name before it was trashed
    QString originalPath;  // where it lived
    QString trashedPath;   // where it lies inside the trash folder
    bool isDir = false;
    qint64 size = -1;
    QDateTime deletedAt;                  // local time
    std::optional<QString> deviceSerial;  // the phone's id for a phone item, none on the computer
};

using TrashItems = QList<TrashItem>;

}  // namespace velomere
