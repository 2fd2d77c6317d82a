/*
 * Works in two passes, so that nothing touches the disk until the whole archive has been judged.
 * unpackZip first gives an entry either a target or a reason for leaving it out, adds up the
 * declared sizes and hands the sum to UnpackLimits. The second pass prepares folders through
 * UnpackFolders and unpacks the data into ReplacingFile objects, which are committed in a loop of
 * their own after the last entry has been read. UnpackFolders remembers what was made, and its
 * destructor takes that back unless keep() was called, so keep() has to follow the last commit.
 */
#include "data/fs/zip_unpack.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QStringList>

#include <zip.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/models/file_entry.h"
#include "core/replacing_file.h"
#include "data/fs/host_path.h"
#include "data/fs/zip_bytes.h"

namespace velomere {

namespace {

using zipbytes::le16;
using zipbytes::le32;
using zipbytes::le64;

constexpr zip_uint64_t kChunk = 1024 * 1024;

// The message is copied into a QString before the exception leaves, so the unwinding that closes
// the archive cannot take the text away. `error` belongs to an archive or entry that must still be
// open here.
[[noreturn]] void throwZip(const QString &what, zip_error_t *error) {
    throw Exception(
        QStringLiteral("%1: %2").arg(what, QString::fromUtf8(zip_error_strerror(error))));
}

// The upper 16 bits of the attributes hold the Unix mode when the entry was made on Unix. A mode
// of 0120777 masks to 0120000 and is a link; 0100644 masks to 0100000 and is not.
bool isLink(zip_t *archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

// The flag has to be tested because zip_stat_init leaves the time at 0, which would otherwise pass
// for a date in 1970.
std::optional<QDateTime> modifiedOf(zip_t *archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_MTIME))
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(stat.mtime));
}

const QString kOutside = QStringLiteral("its name leads outside the folder");
const QString kNul = QStringLiteral("its name holds a NUL character");
const QString kLink = QStringLiteral("a link");

// The central directory's entries whose stored names hold a NUL byte, by index, with those
// names. libzip
// turns such a byte into a space, which would write the entry under a name the archive never
// gave it, so the names are read here as they are stored. An archive this reading cannot
// follow answers nothing: libzip then judges it.
QHash<qsizetype, QString> namesWithNul(const QString &archivePath) {
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    constexpr qint64 kEndFixed = 22, kMaxComment = 0xFFFF;
    // The end record is 22 bytes plus a comment of at most 65,535, so it begins within the last
    // 65,557 bytes. A file of 1,000 bytes is read whole.
    const qint64 tail = std::min(file.size(), kEndFixed + kMaxComment);
    if (tail < kEndFixed || !file.seek(file.size() - tail)) return {};
    const QByteArray end = file.read(tail);
    const qsizetype at = end.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (at < 0 || at + kEndFixed > end.size()) return {};
    std::uint64_t count = le16(end, at + 10), size = le32(end, at + 12),
                  offset = le32(end, at + 16);
    // A field with all bits set is ZIP's mark for a value that did not fit. One such field is
    // enough to take all three from the larger record.
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // ZIP64: the locator just before the end record points at the larger end record.
        const qint64 locator = file.size() - tail + at - 20;
        // `at` counts from the start of the tail. In a file of 100,000 bytes with `at` 65,535, the
        // end record begins at 34,443 + 65,535 = 99,978 and the locator at 99,958. A negative
        // result means there is no room for a locator.
        if (locator < 0 || !file.seek(locator)) return {};
        const QByteArray located = file.read(20);
        if (located.size() < 20 || le32(located, 0) != 0x07064b50) return {};
        if (!file.seek(qint64(le64(located, 8)))) return {};
        const QByteArray end64 = file.read(56);
        if (end64.size() < 56 || le32(end64, 0) != 0x06064b50) return {};
        count = le64(end64, 32);
        size = le64(end64, 40);
        offset = le64(end64, 48);
    }
    // The size is compared while still unsigned, so a huge value cannot turn negative in the cast
    // and pass as a small one.
    if (size > std::uint64_t(file.size()) || !file.seek(qint64(offset))) return {};
    const QByteArray directory = file.read(qint64(size));
    QHash<qsizetype, QString> found;
    qsizetype record = 0;
    // The count comes from the archive, so the loop also stops when fewer than 46 bytes are left
    // or a signature does not match. Names found up to that point are still returned.
    for (std::uint64_t i = 0; i < count && record + 46 <= directory.size(); ++i) {
        if (le32(directory, record) != 0x02014b50) break;
        const qsizetype nameLength = le16(directory, record + 28);
        // A record is 46 fixed bytes followed by name, extra field and comment. With lengths of 5,
        // 9 and 0 the next record begins 60 bytes further on.
        const qsizetype rest =
            nameLength + le16(directory, record + 30) + le16(directory, record + 32);
        if (record + 46 + nameLength > directory.size()) break;
        // The view carries its own length, so the part of the name behind a NUL is kept in the
        // conversion.
        const QByteArrayView name(directory.constData() + record + 46, nameLength);
        if (name.contains('\0')) found.insert(qsizetype(i), QString::fromUtf8(name));
        record += 46 + rest;
    }
    return found;
}

// A file of the archive written under a name of its own, put in place once all are written.
struct WrittenFile {
    std::unique_ptr<ReplacingFile> file;
    // None when the archive records no time for the entry.
    std::optional<QDateTime> modified;
};

// Writes a NUL as a backslash and a zero, so that it is visible in messages and does not cut them
// short.
QString shownName(QString name) {
    return name.replace(QChar(0), QStringLiteral("\\0"));
}

}  // namespace

// The place of an archive entry below the target folder as "a/b/c", or none for a name that
// would lead elsewhere: absolute, with a drive letter, with a ".." segment, or with a segment
// that this computer would read as more than one name (a stream name on Windows, for example).
std::optional<QString> safeRelativeName(QString name) {
    // Backslashes are turned first, so that both separators are split and judged alike.
    // `dir\.\sub//f.txt` becomes `dir/sub/f.txt`, while `\x` begins with a slash by then and is
    // refused.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/'))) return std::nullopt;
    QStringList kept;
    for (const QString &segment : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) continue;
        // One bad segment refuses the whole name; it is never shortened to the part that would be
        // acceptable.
        if (!paths::isSafePeerName(segment, hostRules())) return std::nullopt;
        kept.append(segment);
    }
    // A name such as `./` or an empty one has no segment left and would mean the target folder
    // itself.
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(QLatin1Char('/'));
}

// Whether `folder`, once it exists, still lies below `base` when links are resolved: a folder
// of that name may have been there before, as a link to somewhere else.
bool staysInside(const QString &folder, const QString &canonicalBase) {
    // The canonical path is empty for a folder that does not exist, which counts as not inside.
    // The slash after the base matters: with the base `/home/a`, the folder `/home/ab` shares the
    // prefix but is not below it.
    const QString real = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() &&
           (real == canonicalBase || real.startsWith(canonicalBase + QLatin1Char('/')));
}

QString describeLeftOut(const QList<LeftOutEntry> &leftOut) {
    constexpr qsizetype kShown = 5;
    QStringList parts;
    for (qsizetype i = 0; i < leftOut.size() && i < kShown; ++i)
        parts.append(
            QStringLiteral("\"%1\" (%2)").arg(shownName(leftOut[i].name), leftOut[i].reason));
    // The names are filled in last, because a later arg() would also replace a `%3` that happens
    // to stand in an entry's name. Seven entries give "7 archive entries not written:", five names
    // and "and 2 more".
    QString text = QStringLiteral("%1 archive entr%2 not written: %3")
                       .arg(leftOut.size())
                       .arg(leftOut.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
                       .arg(parts.join(QStringLiteral(", ")));
    if (leftOut.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(leftOut.size() - kShown);
    return text;
}

// Judges the name alone. Links, and folders that lead elsewhere through a link already on the
// disk, are found by unpackZip itself.
std::optional<QString> refusedNameReason(const QString &name) {
    if (name.contains(QChar(0))) return kNul;
    if (!safeRelativeName(name)) return kOutside;
    return std::nullopt;
}

// A negative answer means the free space is not known, and check() then skips that limit.
qint64 UnpackLimits::freeBelow(const QString &folder) const {
    if (freeBytes) return freeBytes(folder);
    // The nearest folder that exists: the target may not have been made yet.
    QString existing = QFileInfo(folder).absoluteFilePath();
    // With `/data` present and `/data/new/sub` asked for, this stops at `/data`. A root is its own
    // parent, which ends the walk if no folder was found.
    while (!QFileInfo(existing).isDir()) {
        const QString up = QFileInfo(existing).absolutePath();
        if (up == existing) break;
        existing = up;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Reaching a limit exactly is allowed: at a ratio of 200, an archive of 1,000 bytes may unpack to
// 200,000 bytes but not to 200,001. An archive size of 0 or below skips the ratio. The product is
// formed as a double, so it cannot overflow.
void UnpackLimits::check(const QString &what, qint64 total, qint64 archiveBytes,
                         const QString &folder) const {
    if (archiveBytes > 0 && double(total) > double(archiveBytes) * maxRatio)
        throw Exception(QStringLiteral("%1: the archive would unpack to %2 (%3 bytes) from %4, "
                                       "more than %5 times its own size: refused as a trap")
                            .arg(what, humanBytes(total))
                            .arg(total)
                            .arg(humanBytes(archiveBytes))
                            .arg(maxRatio));
    const qint64 free = freeBelow(folder);
    if (free >= 0 && total > free)
        throw Exception(QStringLiteral("%1: the archive unpacks to %2 (%3 bytes), but only %4 "
                                       "(%5 bytes) is free on the drive of %6")
                            .arg(what, humanBytes(total))
                            .arg(total)
                            .arg(humanBytes(free))
                            .arg(free)
                            .arg(QDir::toNativeSeparators(folder)));
}

// Files go first because rmdir removes nothing but empty folders, and the reverse order reaches
// `a/b` before `a`. A folder that holds something else therefore stays.
UnpackFolders::~UnpackFolders() {
    for (const QString &file : m_placed) QFile::remove(file);
    for (auto it = m_created.crbegin(); it != m_created.crend(); ++it) QDir().rmdir(*it);
}

// The base has to exist before its canonical path is taken, since a missing folder has none.
UnpackFolders::UnpackFolders(const QString &base) {
    create(base);
    m_canonicalBase = QFileInfo(base).canonicalFilePath();
}

// The missing folders are noted before mkpath runs, because afterwards they could not be told from
// older ones. Prepending puts parents first: with `/t` present, `/t/a/b` records `/t/a` and then
// `/t/a/b`.
void UnpackFolders::create(const QString &folder) {
    QList<QString> missing;
    for (QString up = folder; !QFileInfo::exists(up);) {
        missing.prepend(up);
        const QString parent = QFileInfo(up).absolutePath();
        if (parent == up) break;
        up = parent;
    }
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Cannot create folder"), folder);
    m_created.append(missing);
}

// A folder found in m_checked but not in m_inside was refused earlier, and the same answer is
// given to the other entries in it.
bool UnpackFolders::prepare(const QString &folder) {
    if (m_checked.contains(folder)) return m_inside.contains(folder);
    create(folder);
    const bool inside = staysInside(folder, m_canonicalBase);
    m_checked.insert(folder);
    if (inside) m_inside.insert(folder);
    return inside;
}

QList<LeftOutEntry> unpackZip(const QString &archivePath, const QString &dir, const QString &what,
                              std::stop_token stop, const UnpackLimits &limits,
                              const std::function<void(qint64)> &written) {
    throwIfStopped(stop);
    int code = 0;
    // libzip takes file names as UTF-8 on every platform.
    zip_t *archive = zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code);
    // Without an archive there is no error object to ask, so one is built from the code. Its text
    // is copied before zip_error_fini releases it.
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Exception(what + QStringLiteral(": the archive cannot be read: ") + reason);
    }
    // Closes the archive on every way out, exceptions included, without writing anything to it.
    const std::unique_ptr<zip_t, void (*)(zip_t *)> closer(archive,
                                                           [](zip_t *a) { zip_discard(a); });
    const QHash<qsizetype, QString> withNul = namesWithNul(archivePath);
    const zip_int64_t count = zip_get_num_entries(archive, 0);

    // Every entry's fate and the bytes it declares, before anything is written.
    struct Planned {
        QString name;
        QString target;  // empty when left out
        bool isDir = false;
        // The most this entry may write. It is 0 for a folder and for a file whose size the
        // archive does not state.
        qint64 size = 0;
    };
    // Entries left out are appended too, so planned[i] is libzip's entry i; the second pass opens
    // entries by that index.
    QList<Planned> planned;
    planned.reserve(qsizetype(std::max<zip_int64_t>(count, 0)));
    QList<std::pair<qsizetype, LeftOutEntry>> leftOut;
    const QString base = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    qint64 total = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        if (i % 1024 == 0) throwIfStopped(stop);
        const char *rawName = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
        if (!rawName) throwZip(what, zip_get_error(archive));
        Planned entry;
        entry.name = QString::fromUtf8(rawName);
        if (const auto stored = withNul.find(qsizetype(i)); stored != withNul.end()) {
            // libzip shows the NUL as a space; the report shows the name as it is stored.
            entry.name = *stored;
            // planned.size() is the index this entry is about to take, so it has to be read before
            // the append below.
            leftOut.append({planned.size(), {entry.name, kNul}});
            planned.append(entry);
            continue;
        }
        if (isLink(archive, i)) {
            leftOut.append({planned.size(), {entry.name, kLink}});
            planned.append(entry);
            continue;
        }
        const std::optional<QString> relative = safeRelativeName(entry.name);
        const QString target = base + QLatin1Char('/') + relative.value_or(QString());
        // A second look at the joined and cleaned path: for the base `/out`, `/out/x` passes and
        // `/outer/x` does not.
        if (!relative || !QDir::cleanPath(target).startsWith(base + QLatin1Char('/'))) {
            leftOut.append({planned.size(), {entry.name, kOutside}});
            planned.append(entry);
            continue;
        }
        entry.target = target;
        // The stored name is asked because safeRelativeName drops the final separator: `docs/` has
        // become `docs`.
        entry.isDir =
            entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
        if (!entry.isDir) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive, i, 0, &stat) != 0) throwZip(what, zip_get_error(archive));
            constexpr zip_uint64_t kMost = zip_uint64_t(std::numeric_limits<qint64>::max());
            entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(std::min(stat.size, kMost)) : 0;
            // The sum stops at the largest value instead of overflowing, so that huge declared
            // sizes cannot wrap round to a small total before the limits are checked.
            total = entry.size > std::numeric_limits<qint64>::max() - total
                        ? std::numeric_limits<qint64>::max()
                        : total + entry.size;
        }
        planned.append(entry);
    }
    limits.check(what, total, QFileInfo(archivePath).size(), base);

    UnpackFolders folders(base);
    // Declared after the folders, so that a failure removes the files before their folders.
    std::vector<WrittenFile> files;
    qint64 bytesWritten = 0;
    // Folder times are set last: writing into a folder changes its time again.
    QList<std::pair<QString, QDateTime>> folderTimes;
    std::vector<char> buffer(kChunk);
    for (qsizetype i = 0; i < planned.size(); ++i) {
        throwIfStopped(stop);
        const Planned &entry = planned[i];
        if (entry.target.isEmpty()) continue;
        // A file's parent is prepared even if the archive has no entry for it: `a/b.txt` alone
        // creates `a`.
        const QString folder = entry.isDir ? entry.target : QFileInfo(entry.target).absolutePath();
        // The name itself passed the first pass; what fails here is a folder that resolves to a
        // place outside the base.
        if (!folders.prepare(folder)) {
            leftOut.append({i, {entry.name, kOutside}});
            continue;
        }
        const std::optional<QDateTime> modified = modifiedOf(archive, zip_uint64_t(i));
        if (entry.isDir) {
            if (modified) folderTimes.append({entry.target, *modified});
            continue;
        }

        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file) throwZip(what, zip_get_error(archive));
        // Belongs to the loop body, so an entry is closed before the next one opens and before the
        // archive goes.
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entryCloser(file, zip_fclose);
        auto part = std::make_unique<ReplacingFile>(QDir::toNativeSeparators(entry.target));
        part->open();
        qint64 unpacked = 0;
        for (;;) {
            throwIfStopped(stop);
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) throwZip(what, zip_file_get_error(file));
            if (n == 0) break;
            unpacked += n;
            // The sizes were checked against the limits; an entry may not grow past its own.
            if (unpacked > entry.size)
                throw Exception(QStringLiteral("%1: the entry \"%2\" unpacks to more than the %3 "
                                               "bytes it declares")
                                    .arg(what, shownName(entry.name))
                                    .arg(entry.size));
            part->write(buffer.data(), n);
            // Runs on over the whole archive, while `unpacked` starts again at 0 for the next
            // file.
            bytesWritten += n;
            if (written) written(bytesWritten);
        }
        part->finishWriting();
        files.push_back({std::move(part), modified});
    }
    for (WrittenFile &file : files) {
        throwIfStopped(stop);
        // Asked before the commit, since afterwards the file exists either way. A file that
        // replaced an older one is not reported as placed, so a later failure does not delete it.
        const bool wasFree = !QFileInfo::exists(file.file->target());
        file.file->setModified(file.modified);
        file.file->commit();
        if (wasFree) folders.placed(file.file->target());
    }
    folders.keep();
    for (auto it = folderTimes.crbegin(); it != folderTimes.crend(); ++it)
        setModifiedTime(it->first, it->second);
    // Refusals from the second pass were appended behind those of the first. Entries 2 and 9
    // followed by 5 come out as 2, 5, 9.
    std::stable_sort(leftOut.begin(), leftOut.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<LeftOutEntry> answer;
    for (const auto &[index, entry] : leftOut) answer.append(entry);
    return answer;
}

}  // namespace velomere
