// A UDP discovery datagram: a beacon accepted names a port that can be connected to, at the
// sender's address.
#include "data/wireless/discovery.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString sender = QStringLiteral("127.0.0.9");
    if (const auto device = DiscoveryListener::parseBeacon(fuzz::bytes(data, size), sender)) {
        FUZZ_CHECK(device->address == sender);
        FUZZ_CHECK(device->port >= 1 && device->port <= 65535);
        FUZZ_CHECK(device->hostPort().endsWith(QString::number(device->port)));
    }
    return 0;
}
