// `adb devices -l`: every row gives a phone with a serial of one word, online only in the
// "device" state.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = QString::fromUtf8(fuzz::bytes(data, size));
    for (const AdbDevice &device : adbparse::parseDevices(output)) {
        FUZZ_CHECK(!device.serial.isEmpty());
        FUZZ_CHECK(!device.serial.contains(u' ') && !device.serial.contains(u'\n'));
        FUZZ_CHECK(!device.state.isEmpty());
        FUZZ_CHECK(device.online == (device.state == u"device"));
        FUZZ_CHECK(output.contains(device.serial));
    }
    return 0;
}
