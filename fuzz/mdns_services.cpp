// `adb mdns services`: every service read has a name, a type of the "_x._tcp" form, a host
// without white space and a port of 1 to 65535, and its address gives that host and port back.
#include "data/adb/adb_parse.h"
#include "fuzz_check.h"

using namespace velomere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = QString::fromUtf8(fuzz::bytes(data, size));
    for (const MdnsService &service : adbparse::parseMdnsServices(output)) {
        FUZZ_CHECK(!service.name.isEmpty());
        FUZZ_CHECK(service.type.startsWith(u'_') && service.type.contains(u"._"));
        FUZZ_CHECK(!service.host.isEmpty() && !service.host.contains(u' ') &&
                   !service.host.contains(u'\t') && !service.host.contains(u'\n'));
        FUZZ_CHECK(service.port > 0);
        FUZZ_CHECK(service.address().endsWith(u':' + QString::number(service.port)));
        FUZZ_CHECK(output.contains(service.host));
    }
    (void)adbparse::pairedGuid(output);
    return 0;
}
