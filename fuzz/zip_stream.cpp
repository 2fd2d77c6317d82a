// A companion's folder archive read as it streams in: whatever the bytes and however the
// network cuts them, nothing is written outside the target folder, no link appears, and an
// archive that is refused or fails leaves no file behind, not even under a name of its own.
// The first input byte chooses the size of the pieces the rest arrives in.
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "core/errors.h"
#include "data/wireless/zip_stream.h"
#include "fuzz_check.h"

using namespace velomere;

namespace {

// Removed again when the run ends.
QTemporaryDir &workDir() {
    static QTemporaryDir dir;
    return dir;
}

qsizetype filesBelow(const QString &dir) {
    qsizetype count = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const qint64 piece = qint64(data[0]) + 1;
    const QByteArray archive = fuzz::bytes(data + 1, size - 1);
    const QString work = workDir().path();
    const QString target = work + QStringLiteral("/out/target");
    QDir(work + QStringLiteral("/out")).removeRecursively();

    bool finished = false;
    {
        ZipStreamUnpacker unpacker(target, QStringLiteral("fuzz"));
        try {
            for (qint64 at = 0; at < archive.size(); at += piece)
                unpacker.feed(archive.constData() + at, std::min(piece, archive.size() - at));
            unpacker.finish();
            finished = true;
        } catch (const ZipStreamUnsupported &) {
        } catch (const Exception &) {
            // A name this file system refuses (too long, for example), or files larger than
            // the drive's free space.
        }
    }
    // Nothing beside the target folder, and nothing inside it that is not a plain file or
    // folder; a refused archive leaves folders at most.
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
        FUZZ_CHECK(!finished || !(info.fileName().startsWith(QStringLiteral(".velomere-")) &&
                                  info.fileName().endsWith(QStringLiteral(".part"))));
    }
    if (!finished) FUZZ_CHECK(filesBelow(target) == 0);
    return 0;
}
