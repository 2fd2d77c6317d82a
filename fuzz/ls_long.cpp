// The phone's `ls -lab` listing (and `ls -lRab`'s, its sections): any output gives entries
// that can stand for one item each of the listed folder, the same when it arrives in pieces
// cut anywhere, and a name written with ls's escapes comes back exactly, line breaks included.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

namespace {

const QString kFolder = QStringLiteral("/sdcard/Inbox/");

// A name as `ls -b` writes it: space and backslash escaped, control characters as C escapes
// or three octal digits.
QByteArray escaped(const QByteArray &name) {
    static constexpr char kControls[] = "\a\b\x1b\f\n\r\t\v";
    static constexpr char kLetters[] = "abefnrtv";
    QByteArray text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == ' ') {
            text += '\\';
            text += c;
        } else if (const char *control = std::char_traits<char>::find(kControls, 8, c)) {
            text += '\\';
            text += kLetters[control - kControls];
        } else if (byte < 0x20 || byte == 0x7f) {
            text += QByteArray("\\") + QByteArray::number(byte, 8).rightJustified(3, '0');
        } else {
            text += c;
        }
    }
    return text;
}

void checkEntries(const FileEntries &entries) {
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const FileEntry &entry = entries[i];
        FUZZ_CHECK(!entry.name.isEmpty() && entry.name != u"." && entry.name != u"..");
        FUZZ_CHECK(!entry.name.contains(u'/') && !entry.name.contains(QChar(0)));
        FUZZ_CHECK(entry.name != u".VelomereTrash");
        FUZZ_CHECK(entry.path == kFolder + entry.name);
        FUZZ_CHECK(entry.location == FileLocation::Device);
        FUZZ_CHECK(!entry.isDir || entry.size == -1);
        // Folders first.
        if (i > 0) FUZZ_CHECK(entries[i - 1].isDir || !entry.isDir);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const FileEntries whole = adbparse::parseLsBytes(input, kFolder);
    checkEntries(whole);

    // The same output in pieces: the first byte picks their length.
    const qsizetype piece = input.isEmpty() ? 1 : 1 + quint8(input[0]) % 13;
    adbparse::LsReader reader(kFolder);
    for (qsizetype at = 0; at < input.size(); at += piece)
        reader.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
    FUZZ_CHECK(reader.blank() == input.trimmed().isEmpty());
    const FileEntries pieces = reader.finish();
    FUZZ_CHECK(pieces.size() == whole.size());
    for (qsizetype i = 0; i < pieces.size() && i < whole.size(); ++i) {
        FUZZ_CHECK(pieces[i].path == whole[i].path && pieces[i].isDir == whole[i].isDir);
        FUZZ_CHECK(pieces[i].size == whole[i].size && pieces[i].modified == whole[i].modified);
    }
    // The same bytes as a recursive listing: each entry's path ends in its own name.
    for (const FileEntry &entry : adbparse::parseLsTree(input))
        FUZZ_CHECK(!entry.name.isEmpty() && entry.path.endsWith(QLatin1Char('/') + entry.name));

    // The input as one name in a row of its own.
    const QString name = QString::fromUtf8(input);
    if (name.toUtf8() != input || input.isEmpty() || input == "." || input == ".." ||
        input.contains('/') || input.contains('\0') || input == ".VelomereTrash")
        return 0;
    const QByteArray row = "-rw-rw---- 1 u0_a1 sdcard_rw 5 2024-03-01 14:05:09.123456789 " +
                           escaped(input) + "\ntotal 8\n";
    const FileEntries entries = adbparse::parseLsBytes(row, kFolder);
    FUZZ_CHECK(entries.size() == 1);
    FUZZ_CHECK(entries[0].name == name);
    FUZZ_CHECK(entries[0].size == 5);
    return 0;
}
