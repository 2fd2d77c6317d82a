// The little-endian fields of ZIP headers, read from a byte array at an offset the caller has
// checked against its size.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace velomere::zipbytes {

inline std::uint16_t le16(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
inline std::uint32_t le32(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
inline std::uint64_t le64(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint64>(bytes.constData() + at);
}

}  // namespace velomere::zipbytes
