// The phone's `df` output: a room found is never negative and never more than the volume.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto space = adbparse::parseDf(QString::fromUtf8(fuzz::bytes(data, size)));
    if (space) {
        FUZZ_CHECK(space->total > 0);
        FUZZ_CHECK(space->free >= 0);
        FUZZ_CHECK(space->free <= space->total);
    }
    return 0;
}
