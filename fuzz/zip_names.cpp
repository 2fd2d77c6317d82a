// ZIP entry names from a companion's folder archive: whatever the names, unpacking writes
// nothing outside the target folder. The input is split at NUL bytes into up to eight entry
// names (stored as raw bytes); the first is a link to the folder's parent, the rest are files
// or, ending in "/", folders.
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <zip.h>

#include "core/errors.h"
#include "data/fs/zip_unpack.h"
#include "fuzz_check.h"

using namespace velomere;

namespace {

// Removed again when the run ends.
QTemporaryDir &workDir() {
    static QTemporaryDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> names = fuzz::bytes(data, size).split('\0').mid(0, 8);
    const QString work = workDir().path();
    const QString archivePath = work + QStringLiteral("/in.zip");
    const QString target = work + QStringLiteral("/out/target");
    QDir(work + QStringLiteral("/out")).removeRecursively();
    QFile::remove(archivePath);

    int code = 0;
    zip_t *archive = zip_open(archivePath.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    FUZZ_CHECK(archive);
    int added = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        if (name.isEmpty()) continue;
        zip_int64_t index = -1;
        if (name.endsWith('/') || name.endsWith('\\')) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_RAW);
        } else {
            static const char kText[] = "x";
            zip_source_t *source = zip_source_buffer(archive, kText, 1, 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
            if (index < 0) zip_source_free(source);
        }
        if (index >= 0) ++added;
        if (index >= 0 && i == 0)  // a link ("../escape") by its Unix mode
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
    }
    FUZZ_CHECK(zip_close(archive) == 0);
    if (added == 0) return 0;  // libzip writes no file for an empty archive

    try {
        unpackZip(archivePath, target, QStringLiteral("fuzz"));
    } catch (const FileSystemException &) {
        // A name this file system refuses (too long, for example) fails the unpacking, and
        // leaves no file of it behind.
        FUZZ_CHECK(!QFileInfo::exists(target) || QDir(target).isEmpty());
    }
    // Nothing beside the target folder, and nothing inside it that is not a plain file or
    // folder.
    const QStringList beside =
        QDir(work + QStringLiteral("/out"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    FUZZ_CHECK(beside.isEmpty() || beside == QStringList{QStringLiteral("target")});
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        FUZZ_CHECK(!info.isSymLink());
        FUZZ_CHECK(info.isFile() || info.isDir());
    }
    const QStringList inWork =
        QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    FUZZ_CHECK(inWork.size() <= 2);  // in.zip and out
    return 0;
}
