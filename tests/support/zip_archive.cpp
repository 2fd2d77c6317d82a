/*
 * Builds a ZIP with libzip in a temporary folder, one archive entry per list element in list
 * order, and returns the finished file's bytes; the folder goes when the function returns.
 */
#include "support/zip_archive.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace velomere::test {

QByteArray zipArchive(const QList<ZipEntry> &entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE, &code);
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        if (entry.name.endsWith('/')) {
            zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip reads the buffer when the archive is closed: hand it a copy it frees itself.
        void *bytes = malloc(size_t(entry.content.size()) + 1);
        // One byte more than the content was allocated, so an empty entry does not ask malloc for
        // zero bytes.
        memcpy(bytes, entry.content.constData(), size_t(entry.content.size()));
        zip_source_t *source =
            zip_source_buffer(archive, bytes, zip_uint64_t(entry.content.size()), 1);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (entry.stored) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // The upper 16 bits hold the Unix mode: 0120777 is 0xA1FF, stored as 0xA1FF0000.
        if (entry.link)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(0120777) << 16);
    }
    // libzip writes the file here, so it can be read back only after this call.
    zip_close(archive);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace velomere::test
