/*
 * Turns the settings page's fields and buttons into work on the adb path, the platform tools and
 * the preference store, and announces the outcome through signals. Work that waits runs in
 * coroutines that hold a QPointer to the page and test it before touching the page again, since it
 * can close meanwhile. Saving, reverting and installing all end in the adb path controller's
 * setPath. The page hears of the result through the two hooks made in attach: one for the chosen
 * path, one for the replaced adb service, whose release is then asked for.
 */
#include "features/settings/settings_page_model.h"

#include <QColor>
#include <optional>

#include "core/async.h"
#include "core/build_config.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/theme/app_theme.h"
#include "data/adb/adb_service.h"
#include "data/adb/platform_tools_installer.h"
#include "data/settings/settings_service.h"
#include "features/common/job_tracker.h"
#include "features/settings/adb_path_controller.h"

namespace velomere {

SettingsPageModel::SettingsPageModel(Deps deps, QObject *parent) : QObject(parent) {
    attach(std::move(deps));
}

// The members are set before the hooks are made and the first question goes out, because
// checkAdbVersion returns at once while m_adbService is empty.
void SettingsPageModel::attach(Deps deps) {
    m_adbPath = deps.adbPath;
    m_adbService = std::move(deps.adbService);
    m_platformToolsBaseUrl = PlatformToolsInstaller::defaultBaseUrl();
    m_jobs = deps.jobs;
    m_settings = deps.settings;
    if (m_adbPath) {
        m_pathField = m_adbPath->customPathText();
        connect(m_adbPath, &AdbPathController::stateChanged, this,
                &SettingsPageModel::chosenAdbProblemChanged);
    }
    if (deps.onAdbServiceChanged)
        deps.onAdbServiceChanged(this, [this] {
            // The "Currently using" text is put together on each read, so the signal is enough;
            // the release is stored and has to be asked for again.
            Q_EMIT currentlyUsingChanged();
            startDetached(checkAdbVersion());
        });
    loadVersion();
    if (m_adbService) startDetached(checkAdbVersion());
}

// The order of the checks matters: an adb that cannot be run also has no version, and must not be
// described as one of an unknown release.
QString SettingsPageModel::versionLineFor(bool runnable,
                                          const std::optional<AdbToolsVersion> &version) {
    if (!runnable) return QStringLiteral("No adb found: download the platform tools");
    if (!version)
        return QStringLiteral(
            "adb of an unknown release: download the current platform tools for wireless "
            "pairing");
    const QString named = QStringLiteral("adb ") + version->text;
    if (version->pairs()) return named;
    return named + QStringLiteral(": no wireless pairing; download the current platform tools");
}

QCoro::Task<> SettingsPageModel::checkAdbVersion() {
    if (!m_adbService) co_return;
    QPointer<SettingsPageModel> self(this);
    // Two questions can overlap when the service is replaced. If the first took number 1 and the
    // second 2, a late answer to the first finds 1 != 2 below and is dropped.
    const int asked = ++m_versionAsked;
    // This shared pointer keeps the service alive across the wait, even if another one takes its
    // place meanwhile.
    const std::shared_ptr<AdbService> adb = m_adbService();
    const bool runnable = !AdbRunner::adbProblem(adb->adbPath());
    std::optional<AdbToolsVersion> version;
    if (runnable) version = co_await adb->runner().toolsVersion();
    if (!self || asked != m_versionAsked) co_return;
    // The chosen adb that cannot be run has its own line, with the ways out.
    const bool chosenMissing = !runnable && adb->isChosen();
    m_adbVersionLine = chosenMissing ? QString() : versionLineFor(runnable, version);
    // An auto-detected adb that is missing has no version, so the download is offered; one whose
    // version pairs gets no offer.
    m_offersDownload = !chosenMissing && (!version || !version->pairs());
    Q_EMIT adbVersionChanged();
}

// Equal text stops here, so writing back what the field already holds sends no signal.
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
    // The path is tested on each read; nothing about it is stored here.
    const auto problem = AdbRunner::adbProblem(path);
    return problem ? AdbNotFoundException::chosenMessage(path, *problem) : QString();
}

QVariantList SettingsPageModel::accents() const {
    QVariantList out;
    for (const AccentColor &accent : accentPalette())
        out.append(QVariant::fromValue(AccentOption{accent.name, QColor::fromRgba(accent.argb)}));
    return out;
}

bool SettingsPageModel::checkContents() const {
    return m_settings && m_settings->checkContentsAfterCopy();
}

QCoro::Task<> SettingsPageModel::runSetCheckContents(bool check) {
    if (!m_settings || check == checkContents()) co_return;
    QPointer<SettingsPageModel> self(this);
    // The exception is kept until the signal has gone out, then thrown on to the handler in
    // startReporting. If the page is gone, it is dropped.
    std::exception_ptr failure;
    try {
        co_await m_settings->setCheckContentsAfterCopy(check);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Announced either way: a switch the store refused goes back to what it holds.
    Q_EMIT checkContentsChanged();
    if (failure) std::rethrow_exception(failure);
}

void SettingsPageModel::setCheckContents(bool check) {
    startReporting(runSetCheckContents(check));
}

QString SettingsPageModel::versionLine(const QString &versionText) {
    QString line = QStringLiteral("Velomere ");
    if (!versionText.isEmpty()) line += QStringLiteral("\u00b7 ") + versionText;
    // Without a version text the line is still "Velomere " with its space, which is cut off here.
    return line.trimmed();
}

void SettingsPageModel::loadVersion() {
    // The version is fixed when the app is built; an unset one leaves the line without it.
    const QString version = QStringLiteral(VELOMERE_VERSION);
    if (version.isEmpty()) return;
    // Version 1.2.3 with build number 7 gives "v1.2.3 (7)".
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
    // Spaces around the path are not saved, and a field of spaces alone counts as no path.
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
    // The field is emptied only once the choice is removed; if setPath throws, the typed text
    // stays and the error becomes the status message.
    setPathField(QString());
    setStatusMessage(QStringLiteral("Reverted to auto-detected adb."));
}

Job *SettingsPageModel::installJob() const {
    return m_installJob.data();
}

namespace {

// The body of the install's job: the tools' adb path lands in `adb`.
QCoro::Task<> installInto(QString baseUrl, std::function<void(double)> onProgress,
                          std::stop_token stop, QPointer<Job> job, std::shared_ptr<QString> adb) {
    // The installer can report bytes after the job is gone, so the callback holds a QPointer.
    std::function<void(qint64, qint64)> onBytes = [job](qint64 received, qint64 total) {
        if (job) job->setProgress(JobProgress{received, total, 0, 1});
    };
    // The installer lives in this coroutine's frame and so lasts until the install awaited below
    // has ended.
    PlatformToolsInstaller installer(std::move(baseUrl));
    QCoro::Task<QString> installing =
        installer.install(std::move(onProgress), std::move(stop), std::move(onBytes));
    *adb = co_await std::move(installing);
    if (job) job->setResult(QStringLiteral("Installed adb at ") + *adb);
}

}  // namespace

// Marks the page busy, runs the install as a job, hands the new adb to the path controller and
// turns the outcome into one message. Failures end here as text, so the task needs no error
// handler.
QCoro::Task<> SettingsPageModel::runInstall() {
    if (m_busy || !m_adbPath) co_return;
    QPointer<SettingsPageModel> self(this);
    // A copy of its own, because m_adbPath cannot be read once the page is gone.
    QPointer<AdbPathController> adbPath(m_adbPath);
    // Set before the first wait, so a second press finds it and returns.
    m_busy = true;
    // The last value of an earlier install is still there and would otherwise show at the start of
    // this one.
    m_progress = -1;
    m_statusMessage = QStringLiteral("Downloading Android Platform Tools\u2026");
    Q_EMIT installStateChanged();
    Q_EMIT statusMessageChanged();

    std::function<void(double)> onProgress = [self](double value) {
        if (!self) return;
        self->m_progress = value;
        Q_EMIT self->installStateChanged();
    };
    // Listed, the job is the list's and goes on after the page closed (the tools are then
    // still put to use); the page's own goes with it.
    QPointer<Job> job = new Job(QStringLiteral("Download Android Platform Tools"), this);
    job->setActivity(QStringLiteral("Downloading platform tools"));
    // Decides who deletes the job at the end, and is kept because m_jobs belongs to a page that
    // may be gone by then.
    const bool listed = m_jobs;
    if (listed) m_jobs->add(job);
    m_installJob = job;
    // The task yields no value, so the path comes back through this shared string, which outlives
    // the page.
    auto adb = std::make_shared<QString>();
    QString message;
    try {
        QCoro::Task<> work =
            installInto(m_platformToolsBaseUrl, std::move(onProgress), job->stopToken(), job, adb);
        QCoro::Task<> installing = runRaising(job, std::move(work));
        co_await std::move(installing);
        // The tools are in place: use them even when the page was closed meanwhile.
        if (adbPath) co_await adbPath->setPath(*adb);
        if (self) self->setPathField(*adb);
        message = QStringLiteral("Installed. adb is ready at:\n") + *adb;
    } catch (const CancelledException &) {
        // Caught ahead of the general case, so that a cancel is not shown as a failure.
        message = QStringLiteral("Install cancelled. Nothing of it was kept.");
    } catch (...) {
        // This also covers a path that could not be stored after the tools were installed.
        message = QStringLiteral("Install failed: ") + errorText(std::current_exception());
    }
    // Without a list the job is deleted here; a listed one is left to the list.
    if (job && !listed) job->deleteLater();
    if (!self) co_return;
    m_installJob = nullptr;
    // Cleared on success, cancel and failure alike; otherwise save, revert and install would stay
    // blocked.
    m_busy = false;
    Q_EMIT installStateChanged();
    setStatusMessage(message);
}

void SettingsPageModel::cancelInstall() {
    // This only asks for the stop. runInstall resets the state and sets the message once the job
    // has ended.
    if (m_installJob) m_installJob->requestStop();
}

void SettingsPageModel::startReporting(QCoro::Task<> task) {
    QPointer<SettingsPageModel> self(this);
    // A preference store that refuses the write says why in the status line.
    startDetached(std::move(task), [self](std::exception_ptr error) {
        // The error can arrive after the page has closed, and then there is no status line to
        // write to.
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
