// The phone's `ip -f inet addr show wlan0` and `ip route` output: an address found is always
// a real IPv4 address that the output names.
#include <QHostAddress>

#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

namespace {

void checkAddress(const std::optional<QString> &address, const QString &output) {
    if (!address) return;
    QHostAddress parsed;
    FUZZ_CHECK(parsed.setAddress(*address));
    FUZZ_CHECK(parsed.protocol() == QAbstractSocket::IPv4Protocol);
    FUZZ_CHECK(parsed.toString() == *address);
    FUZZ_CHECK(output.contains(*address));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = QString::fromUtf8(fuzz::bytes(data, size));
    const auto address = adbparse::parseInetAddress(output);
    checkAddress(address, output);
    if (address) FUZZ_CHECK(*address != u"127.0.0.1");
    checkAddress(adbparse::parseRouteSource(output), output);
    return 0;
}
