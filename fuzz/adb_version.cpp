// `adb version`: a release read is three numbers that the output holds as written, and the
// text names exactly those.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = QString::fromUtf8(fuzz::bytes(data, size));
    const auto version = adbparse::parseVersion(output);
    if (version) {
        FUZZ_CHECK(version->major >= 0 && version->minor >= 0 && version->micro >= 0);
        FUZZ_CHECK(
            version->text ==
            QStringLiteral("%1.%2.%3").arg(version->major).arg(version->minor).arg(version->micro));
        FUZZ_CHECK(output.contains(QStringLiteral("Version ")));
        FUZZ_CHECK(version->pairs() == (version->major >= AdbToolsVersion::kPairingMajor));
    }
    return 0;
}
