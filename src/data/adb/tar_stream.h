// The tar format as a stream, both ways: a reader that takes an archive in pieces as they arrive
// and hands on each entry and its bytes, and the writer of the headers that go before each
// entry. Pure (no files, no event loop), so that it runs on any thread and can be fuzzed.
//
// Read: ustar (a name split into prefix and name), GNU (long names and link targets in
// "././@LongLink" entries, sizes in base-256) and pax extended headers (path, linkpath, size,
// mtime). Written: GNU headers, as toybox writes them, with a "././@LongLink" entry before a
// name or link target longer than a header holds. Names are bytes, taken and given as they
// stand in the archive: a line break or a byte that is not UTF-8 is part of a name like any
// other.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <stdexcept>

namespace velomere::tar {

constexpr qint64 kBlock = 512;

enum class EntryType { File, Folder, Link, HardLink, Other };

struct Entry {
    QByteArray name;  // as stored, without a folder's trailing "/"
    EntryType type = EntryType::File;
    qint64 size = 0;      // the bytes that follow (a file's content)
    qint64 mtime = 0;     // seconds since 1970
    int mode = 0644;      // permission bits
    QByteArray linkName;  // a link's target, or a hard link's earlier entry
};

// A stream that is not a tar archive, or breaks one of its rules. The text is plain words.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes an archive in pieces. For each entry it calls `onEntry`, then `onData` with the
// entry's bytes in one or more pieces (never for an entry without any), then `onEntryEnd`.
// Once the end of the archive has come (a block of zeros), it takes no more entries: every
// byte after the zeros that end it is kept as `trailer()`. A piece that breaks the format
// raises FormatError, after which the reader takes nothing more.
class Reader {
public:
    std::function<void(const Entry &)> onEntry;
    std::function<void(QByteArrayView)> onData;
    std::function<void()> onEntryEnd;

    void feed(QByteArrayView piece);

    // Whether the archive's end came.
    bool ended() const { return m_state == State::Ended; }
    // Whether the stream stopped inside an entry or a header (what came was cut off).
    bool midEntry() const { return m_state != State::Header || !m_block.isEmpty(); }
    // What followed the archive's end (the zeros of its last record left out).
    const QByteArray &trailer() const { return m_trailer; }
    // The bytes of a header block not yet whole: all there is of a stream shorter than one
    // block (a shell's answer instead of an archive).
    const QByteArray &unfinishedBlock() const { return m_block; }
    // The bytes taken so far.
    qint64 offset() const { return m_offset; }

    // The limits on what a reader holds: the text of a long name or link target, and of a pax
    // header. An archive that asks for more is refused.
    static constexpr qint64 kMaxLongName = 64 * 1024;
    static constexpr qint64 kMaxPaxHeader = 1024 * 1024;

private:
    enum class State { Header, Data, Padding, Meta, Ended, Broken };
    enum class Meta { LongName, LongLink, Pax, Skip };

    void header(const char *block);
    void applyPax(const QByteArray &records);
    void endOfMeta();

    State m_state = State::Header;
    QByteArray m_block;  // a header block being gathered
    qint64 m_left = 0;   // bytes of the current entry's data (or meta text) still to come
    qint64 m_padding = 0;
    Meta m_meta = Meta::Skip;
    QByteArray m_metaText;
    // What the headers before an entry set for it.
    QByteArray m_longName;
    QByteArray m_longLink;
    QByteArray m_paxPath;
    QByteArray m_paxLink;
    qint64 m_paxSize = -1;
    qint64 m_paxMtime = -1;
    bool m_inZeros = false;
    QByteArray m_trailer;
    qint64 m_offset = 0;
};

// The header blocks that go before `entry`'s bytes: a "././@LongLink" entry first for a name
// (with a folder's "/") or link target past 100 bytes, then the entry's own header.
QByteArray headerOf(const Entry &entry);
// The zeros that fill an entry of `size` bytes to its last block.
QByteArray paddingAfter(qint64 size);
// The two blocks of zeros that end an archive.
QByteArray endOfArchive();

}  // namespace velomere::tar
