// Unpacks a phone folder's ZIP archive while it is still arriving, so that the files are on
// disk by the time the last byte is in, with no copy of the archive on the way. It reads the
// entries' local headers in stream order and handles what the companion sends (stored entries
// with their sizes and checksums up front); an archive built otherwise is reported as such, and
// the caller then unpacks it from a file with unpackZip, whose rules this reader keeps: names
// only through the same checks, no links, nothing written outside the folder.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "data/fs/zip_unpack.h"

class QFile;

namespace velomere {

// The archive uses something the streaming reader does not read (compression, a data
// descriptor, an order or a layout it cannot follow); nothing it wrote is in place.
struct ZipStreamUnsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The standard ZIP checksum (CRC-32, polynomial 0xEDB88320) of `size` bytes, continuing `crc`.
std::uint32_t zipCrc32(std::uint32_t crc, const char *data, qint64 size);

class ZipStreamUnpacker {
public:
    // Unpacks below `dir`, created with its parents once the first bytes arrive. `what` begins
    // the text of the failures it raises; the files may take no more than the free space of
    // the drive (as `limits` tells it) had when the first bytes arrived.
    ZipStreamUnpacker(QString dir, QString what, UnpackLimits limits = {});
    // Removes every file it wrote that is not yet in its place, and the folders it created
    // unless the archive was put in place.
    ~ZipStreamUnpacker();
    ZipStreamUnpacker(const ZipStreamUnpacker &) = delete;
    ZipStreamUnpacker &operator=(const ZipStreamUnpacker &) = delete;

    // Takes the next bytes of the archive. Files are written under names of their own beside
    // their targets and only put in place by finish(). Raises FileSystemException, Exception
    // (an entry larger than the free space), CancelledException (a stop, checked at every
    // entry) or ZipStreamUnsupported. Blocking, linear in the entries; may run on a worker,
    // one call at a time.
    void feed(const char *data, qint64 size, std::stop_token stop = {});
    // The archive has ended: checks it against its central directory, leaves out links, puts
    // every file in its place with its time and gives folders theirs. Answers the entries left
    // out, in archive order. Raises FileSystemException, CancelledException or
    // ZipStreamUnsupported (an archive cut short or not matching its directory). Blocking; may
    // run on a worker.
    QList<LeftOutEntry> finish(std::stop_token stop = {});

private:
    enum class State {
        Signature,
        LocalHeader,
        CentralHeader,
        EndRecord,
        Zip64End,
        Data,
        Skip,
        Ended
    };
    struct Entry {
        QString name;
        qint64 offset = 0;  // of its local header in the archive
        QString target;     // where it goes; empty when left out
        QString part;       // the file written so far, for a file entry
        bool isDir = false;
        bool listed = false;  // the central directory named it
        bool link = false;
        std::optional<QDateTime> modified;
    };

    void ensureBase();
    // Consumes as much of `data` as the current state needs; answers how much it took.
    qint64 step(const char *data, qint64 size);
    bool takeHeader(const char *&data, qint64 &size, qint64 need);
    void startEntry();
    void readCentral();
    void finishData();

    QString m_dir;
    QString m_what;
    UnpackLimits m_limits;
    QString m_base;  // absolute and clean
    std::unique_ptr<UnpackFolders> m_folders;
    qint64 m_free = -1;     // on the drive when the first bytes arrived; -1: not known
    qint64 m_declared = 0;  // the bytes of the file entries so far
    std::stop_token m_stop;
    State m_state = State::Signature;
    QByteArray m_header;       // the part of a header received so far
    qint64 m_need = 4;         // bytes the current header needs in all
    bool m_fixedRead = false;  // its fixed part is in, and m_need counts its variable part too
    qint64 m_offset = 0;       // archive bytes taken so far
    qint64 m_recordStart = 0;  // where the record being read began
    qint64 m_remaining = 0;    // of the current entry's data
    std::uint32_t m_crc = 0;
    std::uint32_t m_expectedCrc = 0;
    std::unique_ptr<QFile> m_file;
    QList<Entry> m_entries;
    QHash<qint64, qsizetype> m_unlisted;  // entries by offset, until the directory names them
    QList<std::pair<qsizetype, LeftOutEntry>> m_leftOut;  // with the entry's index
};

}  // namespace velomere
