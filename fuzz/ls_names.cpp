// The names-only listing (`ls -p1b`), read when the long listing has a form we do not know.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString folder = QStringLiteral("/sdcard/");
    const FileEntries entries = adbparse::parseLsNames(fuzz::bytes(data, size), folder);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const FileEntry &entry = entries[i];
        FUZZ_CHECK(!entry.name.isEmpty() && entry.name != u"." && entry.name != u"..");
        FUZZ_CHECK(!entry.name.contains(u'/') && !entry.name.contains(QChar(0)));
        FUZZ_CHECK(entry.name != u".VelomereTrash");
        FUZZ_CHECK(entry.path == folder + entry.name);
        if (i > 0) FUZZ_CHECK(entries[i - 1].isDir || !entry.isDir);
    }
    return 0;
}
