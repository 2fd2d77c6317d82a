#include "data/thumbs/exif_thumbnail.h"

#include <cstdint>

namespace velomere {

namespace {

// A view of the TIFF structure inside the EXIF segment, in the byte order it declares.
class Tiff {
public:
    Tiff(const unsigned char *data, qint64 size, bool littleEndian)
        : m_data(data), m_size(size), m_little(littleEndian) {}

    qint64 size() const { return m_size; }
    std::optional<quint32> u16(qint64 at) const {
        if (at < 0 || at + 2 > m_size) return std::nullopt;
        const quint32 a = m_data[at], b = m_data[at + 1];
        return m_little ? (a | b << 8) : (a << 8 | b);
    }
    std::optional<quint32> u32(qint64 at) const {
        const auto low = u16(m_little ? at : at + 2);
        const auto high = u16(m_little ? at + 2 : at);
        if (!low || !high) return std::nullopt;
        return *low | *high << 16;
    }

private:
    const unsigned char *m_data;
    qint64 m_size;
    bool m_little;
};

constexpr quint32 kTagPreviewOffset = 0x0201;  // JPEGInterchangeFormat
constexpr quint32 kTagPreviewLength = 0x0202;  // JPEGInterchangeFormatLength
constexpr qint64 kEntryBytes = 12;
// More entries than an IFD of a real photo holds mark a damaged segment.
constexpr quint32 kMaxEntries = 1000;

// The preview inside the TIFF structure `tiff`: the second IFD (IFD1) names it.
std::optional<QByteArray> previewIn(const Tiff &tiff, const unsigned char *base) {
    const auto first = tiff.u32(4);
    if (!first) return std::nullopt;
    const auto count0 = tiff.u16(*first);
    if (!count0 || *count0 > kMaxEntries) return std::nullopt;
    const auto second = tiff.u32(qint64(*first) + 2 + qint64(*count0) * kEntryBytes);
    if (!second || *second == 0 || *second == *first) return std::nullopt;
    const auto count1 = tiff.u16(*second);
    if (!count1 || *count1 > kMaxEntries) return std::nullopt;
    std::optional<quint32> offset, length;
    for (quint32 i = 0; i < *count1; ++i) {
        const qint64 entry = qint64(*second) + 2 + qint64(i) * kEntryBytes;
        const auto tag = tiff.u16(entry);
        const auto value = tiff.u32(entry + 8);
        if (!tag || !value) return std::nullopt;
        if (*tag == kTagPreviewOffset) offset = value;
        if (*tag == kTagPreviewLength) length = value;
    }
    if (!offset || !length || *length < 4 || qint64(*offset) + qint64(*length) > tiff.size())
        return std::nullopt;
    const auto *start = base + *offset;
    // A JPEG of its own: it starts with SOI.
    if (start[0] != 0xFF || start[1] != 0xD8) return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(start), qsizetype(*length));
}

}  // namespace

std::optional<QByteArray> exifThumbnail(const QByteArray &head) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(head.constData());
    const qint64 size = head.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    // Walk the segments before the image data; EXIF is APP1, usually the first.
    qint64 at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const unsigned char marker = bytes[at + 1];
        // Fill bytes before a marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Start of scan or end of image: no metadata follows.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const qint64 length = qint64(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2) return std::nullopt;
        const qint64 body = at + 4;
        const qint64 end = at + 2 + length;
        if (marker == 0xE1 && end <= size && length >= 2 + 6 + 8 &&
            QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + body), 6) ==
                QByteArray("Exif\0\0", 6)) {
            const unsigned char *tiffBase = bytes + body + 6;
            const qint64 tiffSize = end - (body + 6);
            const bool little = tiffBase[0] == 'I' && tiffBase[1] == 'I';
            const bool big = tiffBase[0] == 'M' && tiffBase[1] == 'M';
            if (little || big) {
                const Tiff tiff(tiffBase, tiffSize, little);
                if (tiff.u16(2) == 42u) {
                    if (auto preview = previewIn(tiff, tiffBase)) return preview;
                }
            }
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace velomere
