// The settings page's own logic: the custom adb path field with "Save path" and "Auto-detect",
// the platform tools download with its progress and status line, the "Currently using" line,
// the "Check contents after copying" switch, the accent swatches and the version line.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace velomere {

class AdbPathController;
class AdbService;
class Job;
class JobTracker;
class SettingsService;
struct AdbToolsVersion;

// One accent swatch of the settings page: the accent's name and its seed colour.
struct AccentOption {
    Q_GADGET
    QML_VALUE_TYPE(accentOption)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QColor color MEMBER color FINAL)

public:
    QString name;
    QColor color;

    // Equal rows leave a list that QML shows unchanged (its delegates stay).
    bool operator==(const AccentOption &) const = default;
};

class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString pathField READ pathField WRITE setPathField NOTIFY pathFieldChanged FINAL)
    // "Currently using: " + the adb program of the adb service in use.
    Q_PROPERTY(QString currentlyUsing READ currentlyUsing NOTIFY currentlyUsingChanged FINAL)
    // While the chosen adb cannot be run: "ADB not found: the adb you chose, <path>, is
    // missing." and what to do; empty otherwise (no choice, or a runnable one).
    Q_PROPERTY(QString chosenAdbProblem READ chosenAdbProblem NOTIFY chosenAdbProblemChanged FINAL)
    // The adb in use with its platform tools release and what it lacks: "adb 35.0.2", or
    // "adb 29.0.6: no wireless pairing; download the current platform tools"; empty until
    // it was asked, and while the chosen adb cannot be run (chosenAdbProblem says why).
    Q_PROPERTY(QString adbVersionLine READ adbVersionLine NOTIFY adbVersionChanged FINAL)
    // The adb in use lacks what the current platform tools bring, or none was found: the line
    // offers their download.
    Q_PROPERTY(bool offersDownload READ offersDownload NOTIFY adbVersionChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY installStateChanged FINAL)
    // The download's share received (0..1), or negative while none is known.
    Q_PROPERTY(double progress READ progress NOTIFY installStateChanged FINAL)
    // The outcome of the last save, revert or install; empty while there is none.
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged FINAL)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY versionTextChanged FINAL)
    // The accent swatches in palette order (AccentOption values).
    Q_PROPERTY(QVariantList accents READ accents CONSTANT FINAL)
    // "Check contents after copying": each copy between the panes reads what it copied again
    // on both sides and compares the digests. Off by default; saved as it is switched.
    Q_PROPERTY(bool checkContents READ checkContents WRITE setCheckContents NOTIFY
                   checkContentsChanged FINAL)

public:
    // What the page works on; the app layer fills it. Without an adb path controller the page
    // shows only its fixed texts and its buttons do nothing.
    struct Deps {
        AdbPathController *adbPath = nullptr;
        // The adb service in use now (it is replaced when the adb path changes).
        std::function<std::shared_ptr<AdbService>()> adbService;
        // Runs `handler` in `context` whenever the adb service is replaced.
        std::function<void(QObject *context, std::function<void()> handler)> onAdbServiceChanged;
        // Where the platform tools download is listed, with its Cancel; optional.
        JobTracker *jobs = nullptr;
        // The preference store the switches are saved to; without one they stay off.
        SettingsService *settings = nullptr;
    };

    explicit SettingsPageModel(Deps deps, QObject *parent = nullptr);

    QString pathField() const { return m_pathField; }
    void setPathField(const QString &text);
    QString currentlyUsing() const;
    QString chosenAdbProblem() const;
    QString adbVersionLine() const { return m_adbVersionLine; }
    bool offersDownload() const { return m_offersDownload; }
    // The version line for an adb found (`runnable`) with `version` (none: it did not say).
    static QString versionLineFor(bool runnable, const std::optional<AdbToolsVersion> &version);
    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }
    QString statusMessage() const { return m_statusMessage; }
    QString versionLine() const { return versionLine(m_versionText); }
    QVariantList accents() const;
    bool checkContents() const;
    void setCheckContents(bool check);
    // Saves the switch; a store that refuses says why in the status message.
    QCoro::Task<> runSetCheckContents(bool check);

    // "Velomere", then " · " and the version text when there is one.
    static QString versionLine(const QString &versionText);

    // Where the installer fetches the platform tools from; tests use a local server.
    void setPlatformToolsBaseUrl(const QString &url) { m_platformToolsBaseUrl = url; }

    // "Save path": the field's trimmed text as the custom path (blank: none).
    QCoro::Task<> runSave();
    // "Auto-detect" (also "Clear choice" where the chosen adb is missing): no custom path, so
    // adb is looked for again, and an empty field.
    QCoro::Task<> runAutoDetect();
    // "Download Platform Tools": installs them, as a job of the session (listed, with its
    // Cancel, stopped at quit), and uses the adb program they bring.
    QCoro::Task<> runInstall();
    // Asks the adb in use for its release, for the version line.
    QCoro::Task<> checkAdbVersion();
    // The running install's job, if one runs.
    Job *installJob() const;

    // The page's buttons; all three do nothing while an install runs.
    Q_INVOKABLE void save();
    Q_INVOKABLE void useAutoDetect();
    Q_INVOKABLE void install();
    // Stops a running install: nothing of the new tools is left, the old ones stay in use.
    Q_INVOKABLE void cancelInstall();

Q_SIGNALS:
    void pathFieldChanged();
    void currentlyUsingChanged();
    void chosenAdbProblemChanged();
    void installStateChanged();
    void statusMessageChanged();
    void versionTextChanged();
    void adbVersionChanged();
    void checkContentsChanged();

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit SettingsPageModel(QObject *parent) : QObject(parent) {}
    void attach(Deps deps);

private:
    void setStatusMessage(const QString &text);
    void loadVersion();
    // Starts a save or revert whose failure becomes the status message.
    void startReporting(QCoro::Task<> task);

    QPointer<AdbPathController> m_adbPath;
    std::function<std::shared_ptr<AdbService>()> m_adbService;
    QString m_pathField;
    bool m_busy = false;
    double m_progress = -1;
    QString m_statusMessage;
    QString m_versionText;
    QString m_platformToolsBaseUrl;
    QPointer<JobTracker> m_jobs;
    SettingsService *m_settings = nullptr;
    QPointer<Job> m_installJob;
    QString m_adbVersionLine;
    bool m_offersDownload = false;
    // Counts the version questions, so that only the last one's answer is shown.
    int m_versionAsked = 0;
};

}  // namespace velomere
