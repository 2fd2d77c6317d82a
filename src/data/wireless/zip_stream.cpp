/*
 * Reads a ZIP archive as a state machine over chunks of whatever size arrives, writes its stored
 * files to part files and renames them into place at the end. feed() hands bytes to step(), which
 * gathers a header in m_header across calls and then passes it to startEntry() or readCentral(),
 * or streams entry data to the open file. Local headers fill m_entries and m_unlisted; the central
 * directory later ticks them off by offset, adding link kind and time. finish() must come after
 * the last feed(), once the end record has been read. The destructor removes part files still
 * left.
 */
#include "data/wireless/zip_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include <zlib.h>

#include "core/errors.h"
#include "core/models/file_entry.h"
#include "core/replacing_file.h"
#include "data/fs/zip_bytes.h"

namespace velomere {

namespace {

using zipbytes::le16;
using zipbytes::le32;
using zipbytes::le64;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// These sizes count the 4 signature bytes too, because the signature stays at the front of
// m_header and field offsets run from the record's first byte.
constexpr qint64 kLocalFixed = 30;
constexpr qint64 kCentralFixed = 46;
constexpr qint64 kEndFixed = 22;
constexpr qint64 kZip64LocatorSize = 20;
constexpr std::uint32_t kNoSize32 = 0xFFFFFFFF;

// The same words unpackZip uses for what it leaves out.
const QString kOutside = QStringLiteral("its name leads outside the folder");
const QString kLinkReason = QStringLiteral("a link");
constexpr qint64 kMost = std::numeric_limits<qint64>::max();

// The 64-bit values of a ZIP64 extra field (tag 1) that stand in for the 32-bit fields set to
// 0xFFFFFFFF, in the order the format gives them; `wanted` says which fields those are.
std::array<std::optional<std::uint64_t>, 3> zip64Values(const QByteArray &extra,
                                                        const std::array<bool, 3> &wanted) {
    // Slots are uncompressed size, stored size, offset. A value is present only for a wanted slot,
    // so with {true, false, true} the first 8 bytes go to slot 0 and the next 8 to slot 2. A block
    // too short leaves the later slots empty for the caller to check.
    std::array<std::optional<std::uint64_t>, 3> values;
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t tag = le16(extra, at), length = le16(extra, at + 2);
        const qsizetype body = at + 4;
        if (body + length > extra.size()) break;
        if (tag == 1) {
            qsizetype field = body;
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (!wanted[i]) continue;
                if (field + 8 > body + length) break;
                values[i] = le64(extra, field);
                field += 8;
            }
        }
        at = body + length;
    }
    return values;
}

// An MS-DOS date and time, read as local time as libzip does.
std::optional<QDateTime> dosTime(std::uint16_t time, std::uint16_t date) {
    // Seven bits of year since 1980, four of month, five of day; seconds count in twos. Date
    // 0x5A21 gives 45, 1 and 1, so 2025-01-01, and time 0x6C20 gives 13:33:00.
    const QDate day(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F);
    const QTime clock((time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    // A date of 0 has month 0 and day 0, which is no valid day; finish() then sets no time for the
    // entry.
    if (!day.isValid() || !clock.isValid()) return std::nullopt;
    return QDateTime(day, clock);
}

[[noreturn]] void unsupported(const char *why) {
    throw ZipStreamUnsupported(why);
}

}  // namespace

std::uint32_t zipCrc32(std::uint32_t crc, const char *data, qint64 size) {
    // zlib's (libzip's own) checksum; it takes at most a 32-bit length a call.
    const auto *p = reinterpret_cast<const Bytef *>(data);
    // zlib carries the running value from piece to piece, so chunks give the same sum as one long
    // run; a size of 0 returns crc unchanged.
    while (size > 0) {
        const uInt piece = uInt(std::min<qint64>(size, std::numeric_limits<uInt>::max()));
        crc = std::uint32_t(::crc32(uLong(crc), p, piece));
        p += piece;
        size -= piece;
    }
    return crc;
}

ZipStreamUnpacker::ZipStreamUnpacker(QString dir, QString what, UnpackLimits limits)
    : m_dir(std::move(dir)), m_what(std::move(what)), m_limits(std::move(limits)) {}

ZipStreamUnpacker::~ZipStreamUnpacker() {
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
    // finish() clears `part` once a file is renamed or removed, so the names still set here belong
    // to unfinished work.
    for (const Entry &entry : m_entries)
        if (!entry.part.isEmpty()) QFile::remove(entry.part);
    // The folders it created go next (m_folders), when empty.
}

void ZipStreamUnpacker::ensureBase() {
    // Runs once, as a non-empty m_base marks it done. The free space is measured before any file
    // is written, so m_declared, which sums the files from the start, is compared with the same
    // starting point.
    if (!m_base.isEmpty()) return;
    m_base = QDir::cleanPath(QFileInfo(m_dir).absoluteFilePath());
    m_free = m_limits.freeBelow(m_base);
    m_folders = std::make_unique<UnpackFolders>(m_base);
}

void ZipStreamUnpacker::feed(const char *data, qint64 size, std::stop_token stop) {
    throwIfStopped(stop);
    m_stop = std::move(stop);
    ensureBase();
    // m_offset moves on after step() returns, so inside step() it is the archive position of the
    // first byte handed in. A step may take no bytes, as when Skip has nothing left, but it then
    // changes the state and the loop still ends.
    while (size > 0) {
        const qint64 taken = step(data, size);
        data += taken;
        size -= taken;
        m_offset += taken;
    }
}

// Collects header bytes until `need` of them are there; answers whether they are.
bool ZipStreamUnpacker::takeHeader(const char *&data, qint64 &size, qint64 need) {
    const qint64 missing = need - m_header.size();
    const qint64 n = std::min(missing, size);
    m_header.append(data, n);
    data += n;
    size -= n;
    return m_header.size() == need;
}

qint64 ZipStreamUnpacker::step(const char *data, qint64 size) {
    const qint64 before = size;
    switch (m_state) {
        case State::Signature: {
            // Set at the first signature byte only: the four bytes may be spread over several
            // feed() calls, and readCentral() looks entries up by this offset.
            if (m_header.isEmpty()) m_recordStart = m_offset;
            if (!takeHeader(data, size, 4)) break;
            const std::uint32_t signature = le32(m_header, 0);
            if (signature == kLocalSignature) {
                m_state = State::LocalHeader;
                m_need = kLocalFixed;
            } else if (signature == kCentralSignature) {
                m_state = State::CentralHeader;
                m_need = kCentralFixed;
            } else if (signature == kEndSignature) {
                m_state = State::EndRecord;
                m_need = kEndFixed;
            } else if (signature == kZip64EndSignature) {
                m_state = State::Zip64End;
                m_need = 12;
            } else if (signature == kZip64LocatorSignature) {
                m_state = State::Skip;
                m_remaining = kZip64LocatorSize - 4;
                m_header.clear();
            } else {
                unsupported("an unknown record");
            }
            break;
        }
        case State::LocalHeader: {
            if (!takeHeader(data, size, m_need)) break;
            if (!m_fixedRead) {
                // The name and the extra field follow.
                m_fixedRead = true;
                // Done once per header, guarded by m_fixedRead, or the lengths would be added
                // again when the rest arrives in a later call. A name of 7 bytes and 20 extra
                // bytes raise m_need from 30 to 57.
                m_need += le16(m_header, 26) + le16(m_header, 28);
                if (m_header.size() < m_need) break;
            }
            m_fixedRead = false;
            startEntry();
            break;
        }
        case State::CentralHeader: {
            if (!takeHeader(data, size, m_need)) break;
            if (!m_fixedRead) {
                m_fixedRead = true;
                m_need += le16(m_header, 28) + le16(m_header, 30) + le16(m_header, 32);
                if (m_header.size() < m_need) break;
            }
            m_fixedRead = false;
            readCentral();
            break;
        }
        case State::Zip64End: {
            if (!takeHeader(data, size, m_need)) break;
            m_state = State::Skip;
            m_remaining = qint64(le64(m_header, 4));
            m_header.clear();
            if (m_remaining < 0) unsupported("a damaged ZIP64 end record");
            break;
        }
        case State::EndRecord: {
            if (!takeHeader(data, size, m_need)) break;
            if (!m_fixedRead) {
                m_fixedRead = true;
                m_need += le16(m_header, 20);  // the comment
                if (m_header.size() < m_need) break;
            }
            m_fixedRead = false;
            m_state = State::Ended;
            m_header.clear();
            break;
        }
        case State::Data: {
            const qint64 n = std::min(m_remaining, size);
            writeFully(*m_file, data, n, m_entries.last().target);
            m_crc = zipCrc32(m_crc, data, n);
            m_remaining -= n;
            size -= n;
            if (m_remaining == 0) finishData();
            break;
        }
        case State::Skip: {
            const qint64 n = std::min(m_remaining, size);
            m_remaining -= n;
            size -= n;
            if (m_remaining == 0) {
                m_state = State::Signature;
                m_header.clear();
            }
            break;
        }
        case State::Ended:
            // Whatever follows the end record (nothing, from the companion) is no entry.
            size = 0;
            break;
    }
    return before - size;
}

void ZipStreamUnpacker::startEntry() {
    throwIfStopped(m_stop);
    const std::uint16_t flags = le16(m_header, 6), method = le16(m_header, 8);
    if (flags & 0x1) unsupported("an encrypted entry");
    // Without the size up front there is no telling where the data ends and the next record
    // begins.
    if (flags & 0x8) unsupported("sizes after the data");
    if (method != 0) unsupported("a compressed entry");
    const qsizetype nameLength = le16(m_header, 26);
    const QByteArray rawName = m_header.mid(kLocalFixed, nameLength);
    const QByteArray extra = m_header.mid(kLocalFixed + nameLength);
    std::uint64_t stored = le32(m_header, 18), size = le32(m_header, 22);
    if (stored == kNoSize32 || size == kNoSize32) {
        const auto values = zip64Values(extra, {size == kNoSize32, stored == kNoSize32, false});
        if (size == kNoSize32) size = values[0].value_or(kNoSize32);
        if (stored == kNoSize32) stored = values[1].value_or(kNoSize32);
        if (!values[0] && !values[1]) unsupported("a ZIP64 entry without its sizes");
    }
    if (stored != size) unsupported("a stored entry whose sizes differ");

    Entry entry;
    entry.name = QString::fromUtf8(rawName);
    entry.offset = m_recordStart;
    entry.isDir = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
    m_expectedCrc = le32(m_header, 14);
    m_remaining = qint64(size);
    m_header.clear();
    if (m_remaining < 0) unsupported("an entry too large");
    // The index is the place this entry is about to take: each path below that returns has
    // appended exactly one entry.
    m_unlisted.insert(entry.offset, m_entries.size());

    std::optional<QString> refused = refusedNameReason(entry.name);
    const QString target =
        m_base + QLatin1Char('/') + safeRelativeName(entry.name).value_or(QString());
    // When safeRelativeName() gives nothing, target is the base and a slash; cleanPath() drops the
    // slash, the prefix no longer matches and the entry is refused.
    if (!refused && !QDir::cleanPath(target).startsWith(m_base + QLatin1Char('/')))
        refused = kOutside;
    if (!refused) {
        const QString folder = entry.isDir ? target : QFileInfo(target).absolutePath();
        if (!m_folders->prepare(folder)) refused = kOutside;
    }
    if (refused) {
        // A refused entry still goes into m_entries, with an empty target, so that the directory
        // check covers it and finish() passes it over.
        m_leftOut.append({m_entries.size(), {entry.name, *refused}});
        m_entries.append(entry);
        m_state = m_remaining > 0 ? State::Skip : State::Signature;
        return;
    }
    entry.target = target;
    if (entry.isDir) {
        m_entries.append(entry);
        m_state = m_remaining > 0 ? State::Skip : State::Signature;
        return;
    }
    // Stored entries take what the archive brings, so the drive's free space is the bound.
    m_declared = m_remaining > kMost - m_declared ? kMost : m_declared + m_remaining;
    // The sum includes this entry and stops at kMost instead of overflowing. With 1000 bytes free,
    // a first file of 600 passes and a second of 600 makes 1200 and is refused before its part
    // file exists. A negative m_free means unknown and sets no bound.
    if (m_free >= 0 && m_declared > m_free)
        throw Exception(QStringLiteral("%1: the archive's files up to \"%2\" take %3 (%4 bytes), "
                                       "but only %5 (%6 bytes) is free on the drive of %7")
                            .arg(m_what, entry.name, humanBytes(m_declared))
                            .arg(m_declared)
                            .arg(humanBytes(m_free))
                            .arg(m_free)
                            .arg(QDir::toNativeSeparators(m_base)));
    // A name of its own beside the target, as a replaced file gets: the target's own name
    // appears only once the whole archive checked out.
    const QString folder = QFileInfo(target).absolutePath();
    m_file = std::make_unique<QFile>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_file->setFileName(
            QStringLiteral("%1/.velomere-%2.part")
                .arg(folder)
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
        // Another random name is tried only when NewOnly failed because the name is taken; other
        // errors would repeat, so they end the loop with the file closed.
        if (m_file->error() != QFileDevice::OpenError || !m_file->exists()) break;
    }
    if (!m_file->isOpen())
        throw FileSystemException(
            QStringLiteral("Cannot create file (%1)").arg(m_file->errorString()), target);
    entry.part = m_file->fileName();
    m_entries.append(entry);
    m_crc = 0;
    if (m_remaining == 0)
        finishData();
    else
        m_state = State::Data;
}

void ZipStreamUnpacker::finishData() {
    // Closing can itself report a failed write, so the error is read after it, and the text is
    // copied before the QFile goes.
    m_file->close();
    const bool failed = m_file->error() != QFileDevice::NoError;
    const QString reason = m_file->errorString();
    m_file.reset();
    if (failed)
        throw FileSystemException(QStringLiteral("Cannot write to file (%1)").arg(reason),
                                  m_entries.last().target);
    if (m_crc != m_expectedCrc) unsupported("an entry whose checksum differs");
    m_state = State::Signature;
    m_header.clear();
}

void ZipStreamUnpacker::readCentral() {
    const std::uint16_t madeBy = le16(m_header, 4);
    const std::uint16_t time = le16(m_header, 12), date = le16(m_header, 14);
    const qsizetype nameLength = le16(m_header, 28), extraLength = le16(m_header, 30);
    const std::uint32_t attributes = le32(m_header, 38);
    const QString name = QString::fromUtf8(m_header.mid(kCentralFixed, nameLength));
    const QByteArray extra = m_header.mid(kCentralFixed + nameLength, extraLength);
    std::uint64_t offset = le32(m_header, 42);
    if (offset == kNoSize32) {
        // Which sizes are in the extra field decides where the offset sits: with the uncompressed
        // size at the marker and the stored size not, the offset is the second 8-byte value.
        const auto values = zip64Values(
            extra, {le32(m_header, 24) == kNoSize32, le32(m_header, 20) == kNoSize32, true});
        if (!values[2]) unsupported("a ZIP64 entry without its offset");
        offset = *values[2];
    }
    m_header.clear();
    m_state = State::Signature;
    const auto unlisted =
        offset > std::uint64_t(kMost) ? m_unlisted.end() : m_unlisted.find(qint64(offset));
    // Looked up by offset, so the directory may list entries in another order. Each match leaves
    // m_unlisted, so naming the same local header twice fails here.
    if (unlisted == m_unlisted.end() || m_entries[*unlisted].name != name)
        unsupported("a directory that does not match the entries");
    Entry *const found = &m_entries[*unlisted];
    m_unlisted.erase(unlisted);
    found->listed = true;
    constexpr std::uint32_t kTypeMask = 0170000, kLink = 0120000;
    constexpr int kUnix = 3;
    // The Unix mode is in the upper 16 bits: 0xA1FF0000 gives mode 0120777, whose type bits are
    // 0120000, a link. Local headers lack this, so a link's data has by then been written as a
    // file.
    found->link = (madeBy >> 8) == kUnix && ((attributes >> 16) & kTypeMask) == kLink;
    found->modified = dosTime(time, date);
}

QList<LeftOutEntry> ZipStreamUnpacker::finish(std::stop_token stop) {
    throwIfStopped(stop);
    ensureBase();
    if (m_state != State::Ended) unsupported("the archive ended early");
    QList<std::pair<QString, QDateTime>> folderTimes;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (i % 256 == 0) throwIfStopped(stop);
        Entry &entry = m_entries[i];
        if (!entry.listed) unsupported("an entry the directory does not name");
        if (entry.target.isEmpty()) continue;  // left out already
        if (entry.link) {
            // Written as a plain file while its kind was not known yet; never put in place.
            if (!entry.part.isEmpty()) QFile::remove(entry.part);
            entry.part.clear();
            m_leftOut.append({i, {entry.name, kLinkReason}});
            continue;
        }
        if (entry.isDir) {
            // Kept for after the loop, because renaming files into a folder changes its modified
            // time.
            if (entry.modified) folderTimes.append({entry.target, *entry.modified});
            continue;
        }
        if (entry.modified) setModifiedTime(entry.part, *entry.modified);
        // Asked before the rename, since afterwards the target exists either way. When two entries
        // share a target, the later one replaces the earlier and finds it taken.
        const bool wasFree = !QFileInfo::exists(entry.target);
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(entry.part.toStdU16String()),
                                std::filesystem::path(entry.target.toStdU16String()), error);
        if (error)
            throw FileSystemException(QStringLiteral("Cannot replace file (%1)")
                                          .arg(QString::fromStdString(error.message())),
                                      entry.target);
        entry.part.clear();
        if (wasFree) m_folders->placed(entry.target);
    }
    // Reached only when each entry went through; an exception earlier leaves the folders to the
    // clean-up in the destructor.
    m_folders->keep();
    for (auto it = folderTimes.crbegin(); it != folderTimes.crend(); ++it)
        setModifiedTime(it->first, it->second);
    // Refused names were added while reading and links just now, so the two runs are merged by
    // index: a refused entry 5 and a link 2 come out as 2, 5.
    std::stable_sort(m_leftOut.begin(), m_leftOut.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<LeftOutEntry> leftOut;
    for (const auto &[index, entry] : m_leftOut) leftOut.append(entry);
    return leftOut;
}

}  // namespace velomere
