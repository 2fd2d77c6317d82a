/*
 * Unpacks a zip archive into a folder with libzip and returns the entries it left out, each with a
 * reason. An entry passes the link test, then safeRelativeName, then staysInside once its folder
 * exists, and is then streamed into a ReplacingFile. Entries that fail a test are skipped, while
 * read errors and folders that cannot be created throw and end the run, leaving earlier entries in
 * place. describeLeftOut turns the returned list into one sentence for display.
 */
#include "data/fs/zip_unpack.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <zip.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/replacing_file.h"
#include "data/fs/host_path.h"

namespace velomere {

namespace {

constexpr zip_uint64_t kChunk = 1024 * 1024;

// `error` belongs to the archive or entry, so its text is copied into the exception before
// unwinding closes them.
[[noreturn]] void throwZip(const QString &what, zip_error_t *error) {
    throw Exception(
        QStringLiteral("%1: %2").arg(what, QString::fromUtf8(zip_error_strerror(error))));
}

// For entries made on Unix, the upper 16 bits of the attributes hold the file mode. Attributes of
// 0xA1FF0000 give mode 0120777, whose type bits are 0120000, a link.
bool isLink(zip_t *archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

std::optional<QDateTime> modifiedOf(zip_t *archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The `valid` bits tell which fields libzip filled in; without the time bit, mtime must not be
    // used.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_MTIME))
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(stat.mtime));
}

const QString kOutside = QStringLiteral("its name leads outside the folder");
const QString kLink = QStringLiteral("a link");

}  // namespace

// The place of an archive entry below the target folder as "a/b/c", or none for a name that
// would lead elsewhere: absolute, with a drive letter, with a ".." segment, or with a segment
// that this computer would read as more than one name (a stream name on Windows, for example).
std::optional<QString> safeRelativeName(QString name) {
    // Backslashes become slashes first, so "a\..\b" is split like "a/../b" and refused for its
    // ".." segment.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/'))) return std::nullopt;
    QStringList kept;
    for (const QString &segment : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) continue;
        if (!paths::isSafePeerName(segment, hostRules())) return std::nullopt;
        kept.append(segment);
    }
    // A name such as "./" leaves no segment and so names no place below the folder.
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(QLatin1Char('/'));
}

// Whether `folder`, once it exists, still lies below `base` when links are resolved: a folder
// of that name may have been there before, as a link to somewhere else.
bool staysInside(const QString &folder, const QString &canonicalBase) {
    // A folder that does not exist has no canonical path and gives false, so the caller has to
    // create it first.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps "/out2" from counting as inside "/out".
    return !real.isEmpty() &&
           (real == canonicalBase || real.startsWith(canonicalBase + QLatin1Char('/')));
}

QString describeLeftOut(const QList<LeftOutEntry> &leftOut) {
    constexpr qsizetype kShown = 5;
    QStringList parts;
    // Both texts go into one arg call, so a "%2" within an entry's name is not taken for a
    // placeholder.
    for (qsizetype i = 0; i < leftOut.size() && i < kShown; ++i)
        parts.append(QStringLiteral("\"%1\" (%2)").arg(leftOut[i].name, leftOut[i].reason));
    QString text = QStringLiteral("%1 archive entr%2 not written: %3")
                       .arg(leftOut.size())
                       .arg(leftOut.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
                       .arg(parts.join(QStringLiteral(", ")));
    // With 7 entries left out, five are named and " and 2 more" follows.
    if (leftOut.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(leftOut.size() - kShown);
    return text;
}

QList<LeftOutEntry> unpackZip(const QString &archivePath, const QString &dir, const QString &what) {
    int code = 0;
    // libzip takes file names as UTF-8 on every platform.
    zip_t *archive = zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code);
    if (!archive) {
        // There is no archive to ask for the error, so one is built from the code; its text is
        // copied before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Exception(what + QStringLiteral(": the archive cannot be read: ") + reason);
    }
    // Closes the archive on every way out, exceptions included, and discards rather than writes
    // back.
    const std::unique_ptr<zip_t, void (*)(zip_t *)> closer(archive,
                                                           [](zip_t *a) { zip_discard(a); });
    const QString base = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!QDir().mkpath(base))
        throw FileSystemException(QStringLiteral("Cannot create folder"), base);
    // Read after mkpath, since a missing folder has no canonical path.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    QList<LeftOutEntry> leftOut;
    // Folder times are set last: writing into a folder changes its time again.
    QList<std::pair<QString, QDateTime>> folderTimes;
    std::vector<char> buffer(kChunk);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const char *rawName = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
        if (!rawName) throwZip(what, zip_get_error(archive));
        const QString name = QString::fromUtf8(rawName);
        if (isLink(archive, i)) {
            leftOut.append({name, kLink});
            continue;
        }
        const std::optional<QString> relative = safeRelativeName(name);
        const QString target = base + QLatin1Char('/') + relative.value_or(QString());
        if (!relative || !QDir::cleanPath(target).startsWith(base + QLatin1Char('/'))) {
            leftOut.append({name, kOutside});
            continue;
        }

        // Asks the raw name, because safeRelativeName has dropped the trailing separator that
        // marks a folder.
        const bool isDir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        // An archive may list "a/b.txt" without an entry for "a/", so a file's folder is created
        // here too.
        const QString folder = isDir ? target : QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            throw FileSystemException(QStringLiteral("Cannot create folder"), folder);
        if (!staysInside(folder, canonicalBase)) {
            leftOut.append({name, kOutside});
            continue;
        }
        const std::optional<QDateTime> modified = modifiedOf(archive, i);
        if (isDir) {
            if (modified) folderTimes.append({target, *modified});
            continue;
        }

        zip_file_t *entry = zip_fopen_index(archive, i, 0);
        if (!entry) throwZip(what, zip_get_error(archive));
        // Declared after the archive's closer and inside the loop, so each entry is closed before
        // the next one opens and before the archive goes.
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entryCloser(entry, zip_fclose);
        ReplacingFile file(QDir::toNativeSeparators(target));
        for (;;) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
            if (n < 0) throwZip(what, zip_file_get_error(entry));
            if (n == 0) break;
            file.write(buffer.data(), n);
        }
        file.setModified(modified);
        // Reached only once zip_fread has returned 0 for the end of the entry; a read error throws
        // before it.
        file.commit();
    }
    // Goes backwards, so a folder listed after its parent gets its time first. If a folder is
    // listed twice, the time of its first entry is set last and stays.
    for (auto it = folderTimes.crbegin(); it != folderTimes.crend(); ++it)
        setModifiedTime(it->first, it->second);
    return leftOut;
}

}  // namespace velomere
