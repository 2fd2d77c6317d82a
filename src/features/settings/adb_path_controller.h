// Holds the adb path the user chose on the settings page (none: detect it automatically).
// The registry makes a new adb service whenever this changes.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace velomere {

class SettingsService;

class AdbPathController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(QString customPath READ customPathText NOTIFY stateChanged FINAL)

public:
    explicit AdbPathController(SettingsService *settings, QObject *parent = nullptr);

    const std::optional<QString> &state() const { return m_path; }
    QString customPathText() const { return m_path.value_or(QString()); }

    // Stores the path (none or empty removes it) and then makes it the state.
    QCoro::Task<> setPath(std::optional<QString> path);

Q_SIGNALS:
    void stateChanged();

private:
    SettingsService *m_settings;
    std::optional<QString> m_path;
};

}  // namespace velomere
