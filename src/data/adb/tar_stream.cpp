/*
 * Turns tar bytes into entries and entries back into tar headers. On the reading side, feed
 * gathers 512-byte blocks and passes each to header, which either stores a name, link target, size
 * or time for the entry that follows or announces that entry; its data and padding are then
 * counted off before the next header. The remaining-byte counts and the stored overrides live in
 * the reader between calls, so a piece may end at any byte. On the writing side, headerOf builds
 * only the blocks before an entry; its caller must add the data, then paddingAfter of its size,
 * and endOfArchive after the last entry.
 */
#include "data/adb/tar_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace velomere::tar {

namespace {

// Field offsets and widths of a header block.
constexpr int kName = 0, kNameSize = 100;
constexpr int kMode = 100;
constexpr int kUid = 108, kGid = 116;
constexpr int kSize = 124;
constexpr int kMtime = 136;
constexpr int kChecksum = 148;
constexpr int kType = 156;
constexpr int kLinkName = 157;
constexpr int kMagic = 257;
constexpr int kPrefix = 345, kPrefixSize = 155;
// Number fields are kept below this bound, so that a multiply or shift while parsing cannot
// overflow a qint64.
constexpr qint64 kLargest = qint64(1) << 62;

// The outer remainder turns a full block into none: size 513 gives 511, while 512 and 0 both give
// 0.
qint64 paddingOf(qint64 size) {
    return (kBlock - size % kBlock) % kBlock;
}

// A C string field of at most `width` bytes.
QByteArray textField(const char *block, int offset, int width) {
    const char *start = block + offset;
    // A field filled to its width has no NUL, so the search stops at the width and the whole field
    // is taken; a 100-byte name is read this way.
    const void *nul = std::memchr(start, 0, size_t(width));
    return QByteArray(start, nul ? static_cast<const char *>(nul) - start : width);
}

// A number field: octal digits (spaces or zeros before them, a space or NUL after), or the
// GNU base-256 form (its first byte's top bit set). None for anything else.
std::optional<qint64> numberField(const char *block, int offset, int width) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(block + offset);
    // The marker byte holds no part of the value, which is the remaining bytes, highest first: a
    // field ending in 02 00 with zeros before gives 2 * 256 = 512.
    if (bytes[0] & 0x80) {
        // Base 256, two's complement: a negative number is refused.
        if (bytes[0] != 0x80) return std::nullopt;
        qint64 value = 0;
        for (int i = 1; i < width; ++i) {
            // Tested before the shift: a value under 2^54 stays under 2^62 once the next byte is
            // added.
            if (value >= kLargest >> 8) return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    // The octal form: "00000001750" followed by a NUL gives 512 + 448 + 40 = 1000.
    int i = 0;
    while (i < width && bytes[i] == ' ') ++i;
    qint64 value = 0;
    bool digits = false;
    for (; i < width && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        if (value >= kLargest >> 3) return std::nullopt;
        value = value * 8 + (bytes[i] - '0');
        digits = true;
    }
    // Digits may run to the very end of the field. Otherwise the first byte after them must be a
    // space or NUL, and what follows that byte is not looked at.
    if (i < width && bytes[i] != ' ' && bytes[i] != '\0') return std::nullopt;
    // An empty field reads as zero, as tar programs read it.
    if (!digits) return 0;
    return value;
}

// The sum is taken as if the checksum field itself held eight spaces, since its value was not
// known when the writer added up the block. Some old tar programs added the bytes as signed chars,
// so either sum is accepted; they differ only for bytes from 0x80 up, such as 0xE9, which counts
// as 233 or as -23.
bool checksumMatches(const char *block) {
    const std::optional<qint64> stored = numberField(block, kChecksum, 8);
    if (!stored) return false;
    qint64 unsignedSum = 0;
    qint64 signedSum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const bool inField = i >= kChecksum && i < kChecksum + 8;
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
        signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
    }
    return *stored == unsignedSum || *stored == signedSum;
}

// Must be tested before the checksum: a block of zeros stores 0, but its sum is 8 * 32 = 256 for
// the spaces, so it would be refused as a broken header.
bool allZeros(const char *block) {
    return std::all_of(block, block + kBlock, [](char c) { return c == 0; });
}

// Digits alone, without sign or spaces. Eighteen of them always fit a qint64, so the loop needs no
// overflow test.
std::optional<qint64> decimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// Each turn of the loop takes from the piece what the current state still needs, then moves on, so
// one piece may hold many entries and one entry may span many pieces. m_offset grows with the
// bytes taken, which lets the errors name a position.
void Reader::feed(QByteArrayView piece) {
    if (m_state == State::Broken) throw FormatError("the archive was already found broken");
    try {
        while (!piece.isEmpty()) {
            switch (m_state) {
                case State::Header: {
                    const qsizetype take =
                        std::min<qsizetype>(kBlock - m_block.size(), piece.size());
                    m_block.append(piece.first(take));
                    piece = piece.sliced(take);
                    m_offset += take;
                    if (m_block.size() == kBlock) {
                        // Emptied before the header is read, so that the next one gathers from
                        // zero bytes and midEntry does not see this block as unfinished.
                        const QByteArray block = std::exchange(m_block, {});
                        header(block.constData());
                    }
                    break;
                }
                case State::Data: {
                    const qsizetype take = qsizetype(std::min<qint64>(m_left, piece.size()));
                    m_left -= take;
                    m_offset += take;
                    // Set before the call: a handler that throws leaves the reader broken.
                    const QByteArrayView data = piece.first(take);
                    piece = piece.sliced(take);
                    if (onData) onData(data);
                    if (m_left == 0) {
                        // The state moves on before onEntryEnd is called, so the handler finds the
                        // reader already past the data.
                        m_state = m_padding > 0 ? State::Padding : State::Header;
                        if (onEntryEnd) onEntryEnd();
                    }
                    break;
                }
                case State::Meta: {
                    const qsizetype take = qsizetype(std::min<qint64>(m_left, piece.size()));
                    // Skipped bytes are counted but not stored, so an entry passed over may be of
                    // any size without using memory.
                    if (m_meta != Meta::Skip) m_metaText.append(piece.first(take));
                    m_left -= take;
                    m_offset += take;
                    piece = piece.sliced(take);
                    if (m_left == 0) endOfMeta();
                    break;
                }
                case State::Padding: {
                    const qsizetype take = qsizetype(std::min<qint64>(m_padding, piece.size()));
                    m_padding -= take;
                    m_offset += take;
                    piece = piece.sliced(take);
                    if (m_padding == 0) m_state = State::Header;
                    break;
                }
                case State::Ended: {
                    // The zeros that fill the last record are not part of what follows.
                    if (m_inZeros) {
                        // The first block of zeros already ended the archive; the second, and any
                        // that fill up the record, are dropped here. From the first other byte on
                        // everything is kept, later zeros included.
                        const auto first =
                            std::find_if(piece.begin(), piece.end(), [](char c) { return c != 0; });
                        const qsizetype zeros = first - piece.begin();
                        m_offset += zeros;
                        piece = piece.sliced(zeros);
                        if (piece.isEmpty()) break;
                        m_inZeros = false;
                    }
                    // The limit is on the whole trailer, not on one piece, so endless output after
                    // the archive cannot fill memory.
                    if (m_trailer.size() + piece.size() > kMaxLongName)
                        throw FormatError("too much follows the end of the archive");
                    m_trailer.append(piece);
                    m_offset += piece.size();
                    piece = {};
                    break;
                }
                case State::Broken:
                    throw FormatError("the archive was already found broken");
            }
        }
    } catch (...) {
        // Reached for an exception from a handler as well as for a FormatError. Part of the piece
        // is already used up by then, so the reader could not resume at a known place.
        m_state = State::Broken;
        throw;
    }
}

void Reader::header(const char *block) {
    // feed has already counted this block, so its start lies one block back.
    const qint64 at = m_offset - kBlock;
    if (allZeros(block)) {
        if (!m_longName.isEmpty() || !m_longLink.isEmpty() || !m_paxPath.isEmpty())
            throw FormatError("the archive ends after a long name, before its entry");
        m_state = State::Ended;
        m_inZeros = true;
        return;
    }
    if (!checksumMatches(block))
        throw FormatError("not a tar archive: the header at byte " + std::to_string(at) +
                          " does not check out");
    const char type = block[kType];
    const std::optional<qint64> size = numberField(block, kSize, 12);
    if (!size) throw FormatError("the header at byte " + std::to_string(at) + " has no size");

    // The headers that only carry something for the next entry.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
        m_meta = type == 'L'   ? Meta::LongName
                 : type == 'K' ? Meta::LongLink
                 : type == 'x' ? Meta::Pax
                               : Meta::Skip;
        const qint64 limit = m_meta == Meta::Pax ? kMaxPaxHeader : kMaxLongName;
        // Refused on the stated size, before any of the text is gathered. A skipped header needs
        // no limit, as its text is not stored.
        if (m_meta != Meta::Skip && *size > limit)
            throw FormatError("the long name or extended header at byte " + std::to_string(at) +
                              " is larger than any name");
        m_metaText.clear();
        m_left = *size;
        m_padding = paddingOf(*size);
        // feed's loop stops when the piece is used up, so an empty text is finished here and does
        // not wait for a further byte.
        if (m_left == 0)
            endOfMeta();
        else
            m_state = State::Meta;
        return;
    }

    Entry entry;
    QByteArray name = textField(block, kName, kNameSize);
    // POSIX ustar keeps a long name's folders in the prefix field; GNU's magic ("ustar  ")
    // uses that room for other things.
    if (std::memcmp(block + kMagic, "ustar\0", 6) == 0) {
        const QByteArray prefix = textField(block, kPrefix, kPrefixSize);
        if (!prefix.isEmpty()) name = prefix + '/' + name;
    }
    // A pax path wins over a GNU long name, which wins over the header's own field, as that field
    // may hold just the first 100 bytes. Link targets follow the same order below.
    if (!m_paxPath.isEmpty())
        name = m_paxPath;
    else if (!m_longName.isEmpty())
        name = m_longName;
    entry.linkName = !m_paxLink.isEmpty()    ? m_paxLink
                     : !m_longLink.isEmpty() ? m_longLink
                                             : textField(block, kLinkName, 100);
    // This is the length the stream really has, so it decides how much to read or pass over,
    // whatever the entry's type.
    const qint64 dataSize = m_paxSize >= 0 ? m_paxSize : *size;
    const std::optional<qint64> mtime = numberField(block, kMtime, 12);
    entry.mtime = m_paxMtime >= 0 ? m_paxMtime : mtime.value_or(0);
    // A mode field may carry file type bits too; 0100644 becomes 0644.
    entry.mode = int(numberField(block, kMode, 8).value_or(0644) & 07777);
    // The overrides hold for one entry; left in place they would rename or resize the next one.
    m_longName.clear();
    m_longLink.clear();
    m_paxPath.clear();
    m_paxLink.clear();
    m_paxSize = m_paxMtime = -1;

    // Noted before the slashes are cut off: in old archives type NUL stands for both files and
    // folders, and only the slash tells them apart.
    const bool slash = name.endsWith('/');
    switch (type) {
        case '0':
        case '\0':
        case '7':
            entry.type = slash && type == '\0' ? EntryType::Folder : EntryType::File;
            break;
        case '5':
            entry.type = EntryType::Folder;
            break;
        case '2':
            entry.type = EntryType::Link;
            break;
        case '1':
            entry.type = EntryType::HardLink;
            break;
        default:
            entry.type = EntryType::Other;
            break;
    }
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    if (name.isEmpty())
        throw FormatError("the entry at byte " + std::to_string(at) + " has no name");
    if (name.contains('\0') || entry.linkName.contains('\0'))
        throw FormatError("the entry at byte " + std::to_string(at) + " has a name with a NUL");
    entry.name = name;
    // Only a file's bytes are handed on; whatever another entry carries is passed over.
    const bool delivers = entry.type == EntryType::File;
    // A handler sees size 0 for an entry whose bytes it will not get, even when dataSize is
    // larger.
    entry.size = delivers ? dataSize : 0;
    m_padding = paddingOf(dataSize);
    if (onEntry) onEntry(entry);
    if (dataSize == 0) {
        m_state = State::Header;
        if (onEntryEnd) onEntryEnd();
        return;
    }
    if (delivers) {
        m_left = dataSize;
        m_state = State::Data;
    } else {
        // The entry ends for the handlers at once, while its bytes are still to come; they then
        // run through the Meta state as text to skip, and endOfMeta moves on to the padding.
        if (onEntryEnd) onEntryEnd();
        m_meta = Meta::Skip;
        m_metaText.clear();
        m_left = dataSize;
        m_state = State::Meta;
        // Its padding follows as for any meta entry.
    }
}

void Reader::endOfMeta() {
    QByteArray text = std::exchange(m_metaText, {});
    switch (m_meta) {
        case Meta::LongName:
        case Meta::LongLink: {
            // GNU writers end the text with a NUL that its size counts. Left in, it would make
            // header refuse the entry.
            const qsizetype nul = text.indexOf('\0');
            if (nul >= 0) text.truncate(nul);
            (m_meta == Meta::LongName ? m_longName : m_longLink) = text;
            break;
        }
        case Meta::Pax:
            applyPax(text);
            break;
        case Meta::Skip:
            break;
    }
    m_state = m_padding > 0 ? State::Padding : State::Header;
}

// Records "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
void Reader::applyPax(const QByteArray &records) {
    qsizetype at = 0;
    while (at < records.size()) {
        const qsizetype space = records.indexOf(' ', at);
        if (space < 0) throw FormatError("an extended header's record has no length");
        const std::optional<qint64> length =
            decimal(QByteArrayView(records).sliced(at, space - at));
        // The length must leave room for its own digits, the space and the line break, and must
        // not run past the text. In "12 path=abc\n" the space is at 2, so the record is the 8
        // bytes from 3 on, and the next one starts at 12. This also makes sure that the loop moves
        // forward.
        if (!length || *length <= space - at + 1 || at + *length > records.size() ||
            records[at + *length - 1] != '\n')
            throw FormatError("an extended header's record has a wrong length");
        const QByteArrayView record =
            QByteArrayView(records).sliced(space + 1, at + *length - space - 2);
        at += *length;
        const qsizetype equals = record.indexOf('=');
        if (equals < 0) throw FormatError("an extended header's record has no value");
        const QByteArrayView key = record.first(equals);
        const QByteArrayView value = record.sliced(equals + 1);
        // Other keys are passed over, and a repeated key takes its last value. An empty path or
        // linkpath counts as not given, since header tests for emptiness.
        if (key == "path") {
            m_paxPath = value.toByteArray();
        } else if (key == "linkpath") {
            m_paxLink = value.toByteArray();
        } else if (key == "size") {
            const std::optional<qint64> size = decimal(value);
            if (!size) throw FormatError("an extended header gives a size that is no number");
            m_paxSize = *size;
        } else if (key == "mtime") {
            // Seconds, with an optional fraction; a time before 1970 counts as 1970.
            const qsizetype dot = value.indexOf('.');
            const std::optional<qint64> seconds = decimal(dot < 0 ? value : value.first(dot));
            if (seconds) m_paxMtime = *seconds;
        }
    }
}

namespace {

// With width 12 there is room for 11 octal digits, so sizes below 2^33 (8 GiB) are written as
// digits; 2^33 itself becomes 0x80 and then a big-endian number with a 2 in byte 7.
void putOctal(char *block, int offset, int width, qint64 value) {
    // width-1 digits and a NUL; a number past them goes in base 256.
    if (value < (qint64(1) << (3 * (width - 1)))) {
        const std::string digits = [&] {
            std::string text(size_t(width - 1), '0');
            for (int i = width - 2; i >= 0 && value > 0; --i, value >>= 3)
                text[size_t(i)] = char('0' + (value & 7));
            return text;
        }();
        std::memcpy(block + offset, digits.data(), digits.size());
        block[offset + width - 1] = '\0';
        return;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(block + offset);
    bytes[0] = 0x80;
    for (int i = width - 1; i >= 1; --i, value >>= 8) bytes[i] = static_cast<unsigned char>(value);
}

QByteArray oneHeader(const QByteArray &name, char type, qint64 size, qint64 mtime, int mode,
                     const QByteArray &linkName) {
    QByteArray block(kBlock, '\0');
    char *data = block.data();
    // Cut to the field's width; headerOf has then put the full name in an entry before this one. A
    // name of exactly 100 bytes fits without a NUL.
    std::memcpy(data + kName, name.constData(), size_t(std::min<qsizetype>(name.size(), 100)));
    putOctal(data, kMode, 8, mode & 07777);
    putOctal(data, kUid, 8, 0);
    putOctal(data, kGid, 8, 0);
    putOctal(data, kSize, 12, size);
    putOctal(data, kMtime, 12, std::max<qint64>(0, mtime));
    data[kType] = type;
    std::memcpy(data + kLinkName, linkName.constData(),
                size_t(std::min<qsizetype>(linkName.size(), 100)));
    // Eight bytes with the literal's NUL, covering magic and version. The space in sixth place
    // keeps header from reading the prefix field as part of the name.
    std::memcpy(data + kMagic, "ustar  ", 8);
    // The checksum comes last, over the finished block with spaces in its own field; a field
    // changed after this would make the header invalid. The sum is at most 512 * 255 = 130560,
    // which fits the six digits that width 7 leaves before the NUL and the closing space.
    std::memset(data + kChecksum, ' ', 8);
    qint64 sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    putOctal(data, kChecksum, 7, sum);
    data[kChecksum + 7] = ' ';
    return block;
}

// A "././@LongLink" entry of type `type` that carries `text` for the next header.
QByteArray longText(char type, const QByteArray &text) {
    // The NUL is part of the stated size: a 120-byte name gives 121 bytes of data and 391 of
    // padding, so 1024 bytes with the header.
    const QByteArray data = text + '\0';
    return oneHeader(QByteArrayLiteral("././@LongLink"), type, data.size(), 0, 0644, {}) + data +
           paddingAfter(data.size());
}

}  // namespace

QByteArray headerOf(const Entry &entry) {
    QByteArray name = entry.name;
    char type = '0';
    switch (entry.type) {
        case EntryType::File:
            type = '0';
            break;
        case EntryType::Folder:
            type = '5';
            // Added before the length is tested, so a folder name of 100 bytes becomes 101 and
            // needs a long name entry.
            if (!name.endsWith('/')) name += '/';
            break;
        case EntryType::Link:
            type = '2';
            break;
        case EntryType::HardLink:
            type = '1';
            break;
        case EntryType::Other:
            type = '0';
            break;
    }
    QByteArray out;
    // These must come before the entry's own header, because a reader applies them to the next
    // entry it meets.
    if (name.size() > kNameSize) out += longText('L', name);
    if (entry.linkName.size() > 100) out += longText('K', entry.linkName);
    // Other types state no bytes, so the caller must send none after their header, or a reader
    // would take them for the next one.
    const qint64 size = entry.type == EntryType::File ? entry.size : 0;
    out += oneHeader(name, type, size, entry.mtime, entry.mode, entry.linkName);
    return out;
}

QByteArray paddingAfter(qint64 size) {
    return QByteArray(qsizetype(paddingOf(size)), '\0');
}

QByteArray endOfArchive() {
    return QByteArray(2 * kBlock, '\0');
}

}  // namespace velomere::tar
