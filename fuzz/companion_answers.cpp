// The companion's /list and /stat answers: any body gives entries or a clear failure, and a
// size of -1 or more.
#include "data/wireless/companion_answers.h"
#include "core/errors.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = fuzz::bytes(data, size);
    try {
        for (const FileEntry &entry : parseCompanionListing(body)) {
            FUZZ_CHECK(entry.location == FileLocation::Device);
            if (entry.modified) FUZZ_CHECK(entry.modified->isValid());
        }
    } catch (const Exception &error) {
        FUZZ_CHECK(error.message().startsWith(u"list") || error.message().startsWith(u"listing"));
    }
    const qint64 bytes = parseCompanionSize(body);
    FUZZ_CHECK(bytes >= -1);
    return 0;
}
