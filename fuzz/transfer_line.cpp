// One line of adb's push or pull progress: a share done is always a number from 0 to 1.
#include <cmath>

#include "data/adb/transfer_line.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString line = QString::fromUtf8(fuzz::bytes(data, size));
    if (const auto fraction = parseTransferPercent(line)) {
        FUZZ_CHECK(!std::isnan(*fraction));
        FUZZ_CHECK(*fraction >= 0.0 && *fraction <= 1.0);
        FUZZ_CHECK(line.contains(u"%]"));
    }
    return 0;
}
