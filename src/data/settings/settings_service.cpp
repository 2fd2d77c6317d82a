/*
 * Keeps the user's preferences as single values under fixed keys of one QSettings store that the
 * service owns. Each setter changes the store and then calls persist, whose exception reaches
 * whoever awaits the setter's task. Text values are read through text, which tells an absent key
 * from an empty value, while the two switches are read as booleans with a default. The saved
 * phones and the certificates each fill one value with JSON text, and their readers answer an
 * empty result when that text cannot be used.
 */
#include "data/settings/settings_service.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace velomere {

namespace {
// The readers that go through text spell their key out again as a literal, so a key changed here
// must change there too, or a setter would write where its reader does not look.
const QString kAdbPath = QStringLiteral("adb_path");
const QString kThemeMode = QStringLiteral("theme_mode");
const QString kThemeSeed = QStringLiteral("theme_seed");
const QString kShowHiddenFiles = QStringLiteral("show_hidden_files");
const QString kCheckContents = QStringLiteral("check_contents_after_copy");
const QString kKnownWifiDevices = QStringLiteral("known_wifi_devices");
const QString kCompanionCertificates = QStringLiteral("companion_certificates");
}  // namespace

SettingsService::SettingsService(std::unique_ptr<QSettings> store) : m_store(std::move(store)) {}

std::optional<QString> SettingsService::text(const char *key) const {
    const QVariant value = m_store->value(QLatin1String(key));
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

void SettingsService::persist() {
    // setValue and remove change only what the store holds; sync takes it to disk. It returns
    // nothing, so a failure shows only in the status read after it.
    m_store->sync();
    if (m_store->status() != QSettings::NoError) {
        throw Exception(
            QStringLiteral("Could not save the preferences to %1").arg(m_store->fileName()));
    }
}

std::optional<QString> SettingsService::adbPath() const {
    auto path = text("adb_path");
    if (!path || path->isEmpty()) return std::nullopt;
    return path;
}

QCoro::Task<> SettingsService::setAdbPath(std::optional<QString> path) {
    // None and an empty path both remove the key, so going back to no chosen path leaves no empty
    // value behind.
    if (path && !path->isEmpty())
        m_store->setValue(kAdbPath, *path);
    else
        m_store->remove(kAdbPath);
    persist();
    co_return;
}

std::optional<QString> SettingsService::themeMode() const {
    return text("theme_mode");
}

QCoro::Task<> SettingsService::setThemeMode(QString name) {
    m_store->setValue(kThemeMode, name);
    persist();
    co_return;
}

std::optional<QString> SettingsService::themeSeed() const {
    return text("theme_seed");
}

QCoro::Task<> SettingsService::setThemeSeed(QString name) {
    m_store->setValue(kThemeSeed, name);
    persist();
    co_return;
}

bool SettingsService::showHiddenFiles() const {
    return m_store->value(kShowHiddenFiles, true).toBool();
}

QCoro::Task<> SettingsService::setShowHiddenFiles(bool show) {
    m_store->setValue(kShowHiddenFiles, show);
    persist();
    co_return;
}

bool SettingsService::checkContentsAfterCopy() const {
    return m_store->value(kCheckContents, false).toBool();
}

QCoro::Task<> SettingsService::setCheckContentsAfterCopy(bool check) {
    m_store->setValue(kCheckContents, check);
    persist();
    co_return;
}

QList<SettingsService::StringMap> SettingsService::knownWifiDevices() const {
    const auto stored = text("known_wifi_devices");
    if (!stored || stored->isEmpty()) return {};
    // With exceptions off, text that does not parse comes back as a discarded value, which the
    // check below turns into an empty list.
    const nlohmann::json decoded =
        nlohmann::json::parse(stored->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (decoded.is_discarded() || !decoded.is_array()) return {};
    QList<StringMap> devices;
    for (const auto &item : decoded) {
        // A single entry that is not an object voids the whole list, including the phones already
        // read.
        if (!item.is_object()) return {};
        StringMap device;
        for (const char *key : {"hostPort", "label", "hwId"}) {
            auto member = item.find(key);
            QString value;
            if (member == item.end() || member->is_null()) {
                // A missing or null text is empty: a hardware id read as the text "null" would
                // make different phones one, and a label would show as "null".
                value = QString();
            } else if (member->is_string()) {
                value = QString::fromStdString(member->get<std::string>());
            } else {
                // Any other JSON value is kept as its JSON text: a label stored as the number 12
                // reads as "12".
                value = QString::fromStdString(member->dump());
            }
            device.insert(QLatin1String(key), value);
        }
        devices.append(device);
    }
    return devices;
}

QCoro::Task<> SettingsService::setKnownWifiDevices(QList<StringMap> devices) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const StringMap &device : devices) {
        nlohmann::ordered_json object;
        // A key the map lacks is written as "", which knownWifiDevices reads back as empty text.
        for (const char *key : {"hostPort", "label", "hwId"})
            object[key] = device.value(QLatin1String(key)).toStdString();
        array.push_back(std::move(object));
    }
    m_store->setValue(kKnownWifiDevices, QString::fromStdString(array.dump()));
    persist();
    co_return;
}

SettingsService::StringMap SettingsService::companionCertificates() const {
    const auto stored = text("companion_certificates");
    if (!stored || stored->isEmpty()) return {};
    const nlohmann::json decoded =
        nlohmann::json::parse(stored->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (decoded.is_discarded() || !decoded.is_object()) return {};
    StringMap certificates;
    // Here an entry whose value is not text is passed over alone and the others stay, while
    // knownWifiDevices gives up the whole list for one bad entry.
    for (const auto &[address, fingerprint] : decoded.items())
        if (fingerprint.is_string())
            certificates.insert(QString::fromStdString(address),
                                QString::fromStdString(fingerprint.get<std::string>()));
    return certificates;
}

QCoro::Task<> SettingsService::setCompanionCertificates(StringMap certificates) {
    // Starting from an explicit object makes an empty map store as "{}" rather than "null".
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (auto it = certificates.cbegin(); it != certificates.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    m_store->setValue(kCompanionCertificates, QString::fromStdString(object.dump()));
    persist();
    co_return;
}

}  // namespace velomere
