#include "features/settings/settings_page_model.h"

#include <QColor>
#include <optional>

#include "core/async.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "core/theme/app_theme.h"
#include "data/adb/adb_service.h"
#include "data/adb/platform_tools_installer.h"
#include "features/settings/adb_path_controller.h"

namespace velomere {

SettingsPageModel::SettingsPageModel(Deps deps, QObject *parent) : QObject(parent) {
    attach(std::move(deps));
}

void SettingsPageModel::attach(Deps deps) {
    m_adbPath = deps.adbPath;
    m_adbService = std::move(deps.adbService);
    m_platformToolsBaseUrl = PlatformToolsInstaller::defaultBaseUrl();
    if (m_adbPath) {
        m_pathField = m_adbPath->customPathText();
        connect(m_adbPath, &AdbPathController::stateChanged, this,
                &SettingsPageModel::chosenAdbProblemChanged);
    }
    if (deps.onAdbServiceChanged)
        deps.onAdbServiceChanged(this, [this] { Q_EMIT currentlyUsingChanged(); });
    loadVersion();
}

void SettingsPageModel::setPathField(const QString &text) {
    if (text == m_pathField) return;
    m_pathField = text;
    Q_EMIT pathFieldChanged();
}

QString SettingsPageModel::currentlyUsing() const {
    if (!m_adbService) return QString();
    return QStringLiteral("Currently using: ") + m_adbService()->adbPath();
}

QString SettingsPageModel::chosenAdbProblem() const {
    if (!m_adbPath || !m_adbPath->state()) return QString();
    const QString &path = *m_adbPath->state();
    const auto problem = AdbService::adbProblem(path);
    return problem ? AdbNotFoundException::chosenMessage(path, *problem) : QString();
}

QVariantList SettingsPageModel::accents() const {
    QVariantList out;
    for (const AccentColor &accent : accentPalette())
        out.append(QVariantMap{{QStringLiteral("name"), accent.name},
                               {QStringLiteral("color"), QColor::fromRgba(accent.argb)}});
    return out;
}

QString SettingsPageModel::versionLine(const QString &versionText) {
    QString line = QStringLiteral("Velomere ");
    if (!versionText.isEmpty()) line += QStringLiteral("\u00b7 ") + versionText;
    return line.trimmed();
}

void SettingsPageModel::loadVersion() {
    // The version is fixed when the app is built; an unset one leaves the line without it.
    const QString version = QStringLiteral(VELOMERE_VERSION);
    if (version.isEmpty()) return;
    m_versionText = QStringLiteral("v") + version + QStringLiteral(" (") +
                    QStringLiteral(VELOMERE_BUILD_NUMBER) + QLatin1Char(')');
    Q_EMIT versionTextChanged();
}

void SettingsPageModel::setStatusMessage(const QString &text) {
    // Announced even when it repeats the last one: a second save is news of its own, which
    // the page shows again.
    m_statusMessage = text;
    Q_EMIT statusMessageChanged();
}

QCoro::Task<> SettingsPageModel::runSave() {
    if (m_busy || !m_adbPath) co_return;
    QPointer<SettingsPageModel> self(this);
    const QString typed = m_pathField.trimmed();
    const std::optional<QString> path =
        typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    co_await m_adbPath->setPath(path);
    if (!self) co_return;
    // The field keeps the text as typed.
    setStatusMessage(QStringLiteral("Saved. adb path updated."));
}

QCoro::Task<> SettingsPageModel::runAutoDetect() {
    if (m_busy || !m_adbPath) co_return;
    QPointer<SettingsPageModel> self(this);
    co_await m_adbPath->setPath(std::nullopt);
    if (!self) co_return;
    setPathField(QString());
    setStatusMessage(QStringLiteral("Reverted to auto-detected adb."));
}

QCoro::Task<> SettingsPageModel::runInstall() {
    if (m_busy || !m_adbPath) co_return;
    QPointer<SettingsPageModel> self(this);
    QPointer<AdbPathController> adbPath(m_adbPath);
    m_busy = true;
    m_progress = -1;
    m_statusMessage = QStringLiteral("Downloading Android Platform Tools\u2026");
    Q_EMIT installStateChanged();
    Q_EMIT statusMessageChanged();

    std::function<void(double)> onProgress = [self](double value) {
        if (!self) return;
        self->m_progress = value;
        Q_EMIT self->installStateChanged();
    };
    PlatformToolsInstaller installer(m_platformToolsBaseUrl);
    QString message;
    try {
        QCoro::Task<QString> installing = installer.install(std::move(onProgress));
        const QString path = co_await std::move(installing);
        // The tools are in place: use them even when the page was closed meanwhile.
        if (adbPath) co_await adbPath->setPath(path);
        if (self) self->setPathField(path);
        message = QStringLiteral("Installed. adb is ready at:\n") + path;
    } catch (...) {
        message = QStringLiteral("Install failed: ") + errorText(std::current_exception());
    }
    if (!self) co_return;
    m_busy = false;
    Q_EMIT installStateChanged();
    setStatusMessage(message);
}

void SettingsPageModel::startReporting(QCoro::Task<> task) {
    QPointer<SettingsPageModel> self(this);
    // A preference store that refuses the write says why in the status line.
    startDetached(std::move(task), [self](std::exception_ptr error) {
        if (self) self->setStatusMessage(errorText(error));
    });
}

void SettingsPageModel::save() {
    startReporting(runSave());
}

void SettingsPageModel::useAutoDetect() {
    startReporting(runAutoDetect());
}

void SettingsPageModel::install() {
    startDetached(runInstall());
}

}  // namespace velomere
