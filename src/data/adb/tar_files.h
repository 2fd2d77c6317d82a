// A tar stream to and from the computer's files: the unpacker that writes an arriving archive
// into one folder (and nowhere else), and the packer that makes the archive of a computer item
// piece by piece. Each is used by one thread at a time (the pieces go through the worker pool
// one after the other); neither touches the event loop.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "data/adb/tar_stream.h"

namespace velomere::tar {

// Writes the entries of an archive below `root` (a folder it makes, which must not exist):
// folders, files with their times, links as links. An entry name is taken apart at "/"; "."
// segments are dropped, and a name with a ".." segment, or a segment the computer cannot hold,
// is refused (FormatError naming it). Nothing is ever written through a link: an entry goes
// only into folders this unpacker made. The archive's "." entry gives `root` its time; every
// folder's time is set once the archive is whole (finish), since writing into a folder
// changes it.
class Unpacker {
public:
    explicit Unpacker(std::filesystem::path root);

    void feed(QByteArrayView piece);
    // Sets the folders' times; call once the archive ended.
    void finish();

    const Reader &reader() const { return m_reader; }
    // The bytes of files written so far, and the files whole (links among them, as adb
    // counts them).
    qint64 bytes() const { return m_bytes; }
    qint64 files() const { return m_files; }

private:
    std::filesystem::path pathOf(const QByteArray &name, bool makeParents);
    void begin(const Entry &entry);
    void end();

    std::filesystem::path m_root;
    Reader m_reader;
    QSet<QByteArray> m_folders;  // relative names of the folders made ("" is the root)
    std::vector<std::pair<std::filesystem::path, qint64>> m_folderTimes;
    std::ofstream m_out;
    std::filesystem::path m_outPath;
    qint64 m_outTime = 0;
    bool m_writing = false;
    qint64 m_bytes = 0;
    qint64 m_files = 0;
};

// The archive of the computer item at `item`, made piece by piece, the item named `rootName`
// in it: a folder as its own entry and every item below it (links as links, never followed;
// what is neither file, folder nor link is left out), a file as the single entry. A file whose size
// changed since the walk fails the archive (FormatError), since its header already told the other
// side how much to take.
class Packer {
public:
    // One computer item and the name it has in the archive.
    struct Root {
        std::filesystem::path path;
        QByteArray name;
    };
    Packer(std::filesystem::path item, QByteArray rootName);
    // Several items, one after the other in one archive, each as the single item above.
    explicit Packer(std::vector<Root> roots);

    // The walk: the item's entries and their sizes. Call first, once.
    void walk();
    // The next piece of the archive, at most about `maxBytes`; empty once it is all given.
    QByteArray next(qint64 maxBytes);

    qint64 totalBytes() const { return m_totalBytes; }
    qint64 totalFiles() const { return m_totalFiles; }
    bool isFolder() const { return m_isFolder; }
    // The file bytes and files of root `i`, and those of the roots before it.
    std::pair<qint64, qint64> totalsOf(size_t i) const;
    std::pair<qint64, qint64> before(size_t i) const;
    // The file bytes and whole files among the first `taken` bytes of the archive; where
    // `printed` is not negative, only up to the entry whose name ends there in what the other
    // side's tar printed (-v) as it unpacked.
    std::pair<qint64, qint64> doneAt(qint64 taken, qint64 printed = -1) const;
    // What the other side's tar prints (-v) for all the entries.
    qint64 namesBytes() const { return m_done.empty() ? 0 : m_done.back().printed; }

private:
    struct Item {
        std::filesystem::path path;
        Entry entry;
    };
    void walkRoot(const Root &root);
    void walkFolder(const std::filesystem::path &folder, const QByteArray &name);

    std::vector<Root> m_roots;
    // Where each root's entries begin among the entries (m_done).
    std::vector<size_t> m_rootStarts;
    bool m_isFolder = false;
    std::vector<Item> m_items;
    size_t m_next = 0;
    std::ifstream m_in;
    qint64 m_left = 0;
    qint64 m_size = 0;
    QString m_reading;
    bool m_ended = false;
    qint64 m_totalBytes = 0;
    qint64 m_totalFiles = 0;
    // For each entry, where its bytes begin in the archive, and the file bytes and files
    // before it; set by the walk and only read after it, so that the figures can be read while
    // the pieces are made.
    struct Done {
        qint64 dataAt;
        qint64 printed;
        qint64 size;  // its bytes (none but a file's)
        bool isFile;
        qint64 bytesBefore;
        qint64 filesBefore;
    };
    std::vector<Done> m_done;
};

// A name as the system holds it, as the bytes an archive carries (UTF-8 on Windows).
QByteArray bytesOf(const std::filesystem::path &name);

}  // namespace velomere::tar
