#include "data/fs/zip_unpack.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <zip.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/replacing_file.h"

namespace velomere {

namespace {

constexpr zip_uint64_t kChunk = 1024 * 1024;

// The place of an archive entry below the target folder as "a/b/c", or none for a name that
// would lead elsewhere: absolute, with a drive letter, or with a ".." segment.
std::optional<QString> safeRelativeName(QString name) {
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/'))) return std::nullopt;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()) return std::nullopt;
    QStringList kept;
    for (const QString &segment : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) return std::nullopt;
        if (segment != QLatin1String(".")) kept.append(segment);
    }
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(QLatin1Char('/'));
}

[[noreturn]] void throwZip(const QString &what, zip_error_t *error) {
    throw Exception(
        QStringLiteral("%1: %2").arg(what, QString::fromUtf8(zip_error_strerror(error))));
}

bool isLink(zip_t *archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

}  // namespace

void unpackZip(const QString &archivePath, const QString &dir, const QString &what) {
    int code = 0;
    // libzip takes file names as UTF-8 on every platform.
    zip_t *archive = zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Exception(what + QStringLiteral(": the archive cannot be read: ") + reason);
    }
    const std::unique_ptr<zip_t, void (*)(zip_t *)> closer(archive,
                                                           [](zip_t *a) { zip_discard(a); });
    const QString base = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    std::vector<char> buffer(kChunk);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const char *rawName = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
        if (!rawName) throwZip(what, zip_get_error(archive));
        const QString name = QString::fromUtf8(rawName);
        if (isLink(archive, i)) continue;
        const std::optional<QString> relative = safeRelativeName(name);
        if (!relative) continue;
        const QString target = base + QLatin1Char('/') + *relative;
        if (!QDir::cleanPath(target).startsWith(base + QLatin1Char('/'))) continue;

        const bool isDir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        const QString folder = isDir ? target : QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            throw FileSystemException(QStringLiteral("Cannot create folder"), folder);
        if (isDir) continue;

        zip_file_t *entry = zip_fopen_index(archive, i, 0);
        if (!entry) throwZip(what, zip_get_error(archive));
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entryCloser(entry, zip_fclose);
        ReplacingFile file(QDir::toNativeSeparators(target));
        for (;;) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
            if (n < 0) throwZip(what, zip_file_get_error(entry));
            if (n == 0) break;
            file.write(buffer.data(), n);
        }
        file.commit();
    }
}

}  // namespace velomere
