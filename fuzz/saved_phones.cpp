// The saved-phones preference as it is read at start-up: any stored text gives a list in which
// no phone appears twice.
#include <QSettings>
#include <QTemporaryDir>

#include "data/settings/settings_service.h"
#include "features/devices/known_devices.h"
#include "fuzz_check.h"

using namespace velomere;

namespace {

// The raw pointer reaches the same QSettings the service owns, so a test can store text without
// going through the service. The folder is declared first and so destroyed last, after the
// settings have written their file into it.
struct Store {
    QTemporaryDir dir;
    QSettings *settings = nullptr;
    std::unique_ptr<SettingsService> service;
    Store() {
        auto owned = std::make_unique<QSettings>(dir.filePath(QStringLiteral("velomere.ini")),
                                                 QSettings::IniFormat);
        // Taken before the move, which leaves the local pointer empty.
        settings = owned.get();
        service = std::make_unique<SettingsService>(std::move(owned));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Store store;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    // Each input overwrites the same key, so the shared store can't mix one input's text with the
    // next.
    store.settings->setValue(QStringLiteral("known_wifi_devices"), text);
    const auto stored = store.service->knownWifiDevices();
    for (const auto &device : stored) FUZZ_CHECK(device.size() == 3);

    // A new controller per input, so each one starts from the text just stored.
    const KnownDevicesController controller(store.service.get());
    const QList<KnownWifiDevice> &devices = controller.state();
    // The list may be shorter than the stored one, but never longer.
    FUZZ_CHECK(devices.size() <= stored.size());
    for (qsizetype i = 0; i < devices.size(); ++i)
        for (qsizetype j = i + 1; j < devices.size(); ++j)
            FUZZ_CHECK(!devices[j].samePhoneAs(devices[i]));
    return 0;
}
