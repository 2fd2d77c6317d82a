// Typed access to the user's preference store: the adb location, the theme choice, the panes'
// hidden-files choice, the content check after copying and the saved Wi-Fi phones. Reads come from
// the loaded store; a write completes once it is on disk.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace velomere {

class SettingsService {
public:
    using StringMap = QMap<QString, QString>;

    // Takes over a loaded store (the app passes QSettings for "Velomere"/"Velomere").
    explicit SettingsService(std::unique_ptr<QSettings> store);

    std::optional<QString> adbPath() const;
    QCoro::Task<> setAdbPath(std::optional<QString> path);

    std::optional<QString> themeMode() const;
    QCoro::Task<> setThemeMode(QString name);

    std::optional<QString> themeSeed() const;
    QCoro::Task<> setThemeSeed(QString name);

    // Whether the panes show names starting with "."; off unless chosen.
    bool showHiddenFiles() const;
    QCoro::Task<> setShowHiddenFiles(bool show);

    // Whether copies between the panes also compare each copied file's contents on both
    // sides ("Check contents after copying"); off unless chosen.
    bool checkContentsAfterCopy() const;
    QCoro::Task<> setCheckContentsAfterCopy(bool check);

    // The saved phones, each with "hostPort", "label" and "hwId"; a damaged value reads as none.
    QList<StringMap> knownWifiDevices() const;
    QCoro::Task<> setKnownWifiDevices(QList<StringMap> devices);

    // The certificates of encrypted phone apps met so far: "address:port" → SHA-256 (hex).
    // A damaged value reads as none.
    StringMap companionCertificates() const;
    QCoro::Task<> setCompanionCertificates(StringMap certificates);

private:
    std::optional<QString> text(const char *key) const;
    // Writes the store to disk; raises when the store reports a failure.
    void persist();

    std::unique_ptr<QSettings> m_store;
};

}  // namespace velomere
