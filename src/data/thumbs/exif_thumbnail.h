// The preview a camera stores inside a JPEG photo (the EXIF thumbnail of its APP1 segment),
// found in the first bytes of the file, so that a phone's photo can be shown small without
// fetching all of it.
#pragma once

#include <QByteArray>

#include <optional>

namespace velomere {

// How much of a photo's head is enough: the EXIF segment comes first and is at most 64 KiB.
constexpr qint64 kExifHeadBytes = 64 * 1024 + 4;

// The embedded JPEG preview of the JPEG file whose first bytes are `head`; none when `head` is
// no JPEG, carries no EXIF preview, or the segment is cut short or malformed. Reads only
// within `head`, whatever its content.
std::optional<QByteArray> exifThumbnail(const QByteArray &head);

}  // namespace velomere
