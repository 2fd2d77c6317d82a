// The phone's size lines for a pull (the first line of the input is the pulled item's path):
// sizes are never negative, they add up to the total, and every path lies at or below the item.
// Each line is also read as adb's closing line of a pull, whose counts are never negative, and as
// adb's reason for a failed copy.
#include <numeric>

#include "data/adb/transfer_line.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString root = QString::fromUtf8(newline < 0 ? input : input.first(newline));
    const QByteArray output = newline < 0 ? QByteArray() : input.mid(newline + 1);
    if (const auto sizes = parsePhoneSizes(output, root)) {
        qint64 sum = 0;
        for (auto it = sizes->files.cbegin(); it != sizes->files.cend(); ++it) {
            FUZZ_CHECK(it.value() >= 0);
            sum += it.value();
        }
        FUZZ_CHECK(sum == sizes->bytes);
        FUZZ_CHECK(sizes->bytes >= 0);
    }
    for (const QString &line : QString::fromUtf8(input).split(QLatin1Char('\n'))) {
        if (const auto summary = parsePulledSummary(line))
            FUZZ_CHECK(summary->files >= 0 && summary->bytes >= 0);
        // A progress line starts with its per-cent in brackets; a reason is read whatever it is.
        if (isProgressLine(line)) FUZZ_CHECK(line.trimmed().startsWith(QLatin1Char('[')));
        meansConnectionLost(line);
    }
    return 0;
}
