// Reads what is said about the files of a pull: the phone's lines about the files it is about to
// copy, one "SIZE PATH" line a file (`stat -c '%s %n'` run by `find` on the pulled item), which
// give a pull its total, and adb's closing line, which tells what it copied.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>

namespace velomere {

struct PhoneSizes {
    qint64 bytes = 0;  // of every file below the item, or of the item itself
    // Each file's size by its path relative to the item ("" when the item is the file).
    QHash<QString, qint64> files;
    qint64 count() const { return files.size(); }
};

// The sizes that `output` names for the files below `root` (a phone path; trailing slashes
// do not matter). A line that is not a decimal size, one space and a path at or below `root`
// is left out (a name holding a line break spreads over two lines, and the second is not
// one), so a bad line never turns into a size. None when the total would not fit in 64 bits.
// The folders' times of a pulled folder come in the same form (`stat -c '%Y %n'`, seconds for
// sizes) and are read by it too.
std::optional<PhoneSizes> parsePhoneSizes(QByteArrayView output, QStringView root);

// What adb's closing line of a pull through a pipe says it copied:
// "/sdcard/DCIM/: 5000 files pulled, 0 skipped. 81.2 MB/s (173045499 bytes in 2.032s)".
struct PulledSummary {
    qint64 files = 0;
    qint64 bytes = 0;
};

// None for a line that is not such a closing line, or whose counts do not fit in 64 bits.
std::optional<PulledSummary> parsePulledSummary(QStringView line);

// Whether `line` is one of adb's progress lines, "[ 43%] /sdcard/DCIM/a.bin": adb prints the
// last one even through a pipe when a copy breaks off, and it is no reason.
bool isProgressLine(QStringView line);

// Whether adb's reason for a failed copy (its "adb: error: " prefix dropped) says that the
// connection to the phone broke or is gone: "couldn't read from device", "device offline",
// "device '…' not found", "protocol fault …", a reset or closed connection. Paths that adb
// quotes ('…') are no part of its words, so a file named "device offline" means nothing.
bool meansConnectionLost(QStringView reason);

}  // namespace velomere
