// The duplicate finder page's own logic: scans one computer folder (fixed for the page's life)
// for duplicate files, keeps the groups, and sends single copies to the trash, shrinking their
// group and dropping groups that no longer hold two copies. The last copy of a set is never
// trashed, not even by two presses racing each other; every trash can be undone. Each scan is
// a job of the page: it shows its progress, can be cancelled, and stops when the page goes.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include "core/models/file_entry.h"
#include "data/fs/duplicate_finder.h"

namespace velomere {

class Job;
class JobTracker;
class TrashController;

// One copy in a duplicate set, with a picture of it when it is an image.
struct DuplicateFile {
    Q_GADGET
    QML_VALUE_TYPE(duplicateFile)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString path MEMBER path FINAL)
    Q_PROPERTY(QUrl thumbnail MEMBER thumbnail FINAL)

public:
    QString name;
    QString path;
    QUrl thumbnail;
};

// One duplicate set: its heading ("3 copies · 1.2 MB each") and its copies (DuplicateFile values).
struct DuplicateCard {
    Q_GADGET
    QML_VALUE_TYPE(duplicateCard)
    Q_PROPERTY(QString heading MEMBER heading FINAL)
    Q_PROPERTY(QVariantList files MEMBER files FINAL)

public:
    QString heading;
    QVariantList files;
};

class DuplicatesPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString root READ root CONSTANT FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    // "Scan failed: " + the failure's text when the last scan failed, else empty.
    Q_PROPERTY(QString failure READ failure NOTIFY changed FINAL)
    // One card (DuplicateCard value) per group.
    Q_PROPERTY(QVariantList groups READ groupsForQml NOTIFY changed FINAL)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY changed FINAL)
    Q_PROPERTY(QString summary READ summary NOTIFY changed FINAL)
    // While scanning: "Looking at 5,678 files…" until the first file is read in full, then
    // "Compared 1,234 files · 1.2 GB"; empty before the first report.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged FINAL)
    // "3 folders could not be read" after a scan that passed over folders, else empty.
    Q_PROPERTY(QString skippedText READ skippedText NOTIFY changed FINAL)
    // The last scan was cancelled (by cancel() or a stop of its job): no groups are shown.
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY changed FINAL)

public:
    // The page's folder (the app layer passes the computer pane's folder at the moment the page
    // opens), the app's trash (without one, nothing can be trashed) and the session's jobs,
    // where each scan is listed (without one, the scans are the page's alone).
    DuplicatesPageModel(QString root, TrashController *trash, JobTracker *jobs = nullptr,
                        QObject *parent = nullptr);
    // Stops a scan still running (through its job, which goes with the page).
    ~DuplicatesPageModel() override;

    QString root() const { return m_root; }
    bool loading() const { return m_loading; }
    QString failure() const { return m_failure; }
    const QList<FileEntries> &groups() const { return m_groups; }
    QVariantList groupsForQml() const;
    int groupCount() const { return int(m_groups.size()); }
    // The sum over the groups of size × (copies − 1).
    qint64 totalReclaimable() const { return reclaimableIn(m_groups); }
    static qint64 reclaimableIn(const QList<FileEntries> &groups);
    // "3 duplicate set(s) · 1.5 MB reclaimable".
    QString summary() const { return summaryOf(m_groups); }
    static QString summaryOf(const QList<FileEntries> &groups);
    const DuplicateScanProgress &progress() const { return m_progress; }
    QString progressText() const;
    const QStringList &unreadableFolders() const { return m_unreadable; }
    QString skippedText() const;
    bool cancelled() const { return m_cancelled; }
    // The job of the scan that runs now, if one does.
    Job *scanJob() const;

    // The page's size text: whole bytes below 1 KB, else one decimal (halves up) in KB, MB or
    // GB, never beyond GB.
    static QString human(qint64 bytes);

    // Scans the root again; a second scan while one runs does nothing. A cancelled scan leaves
    // no groups and sets `cancelled`; a failed one sets `failure`.
    QCoro::Task<> scan();
    // Sends one copy to the trash; on success it leaves its group (found at `groupIndex`, or by
    // its path when other removals moved the groups since) and groups under two copies go.
    // A copy that would leave its set without another copy is refused with a message; a
    // failure is reported with its reason and the row stays.
    QCoro::Task<> trash(FileEntry entry, int groupIndex);
    // Restores the copies of one trash (by record id), reports failures, and scans again.
    QCoro::Task<> undo(QList<qint64> ids);
    // "Kept "name": it is the last copy of its set".
    static QString lastCopyMessage(const QString &name);

    Q_INVOKABLE void rescan();
    // Stops the running scan, if any; it ends as cancelled.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void trashCopy(int groupIndex, int fileIndex);
    Q_INVOKABLE void undoTrash(const QVariantList &ids);

Q_SIGNALS:
    void changed();
    void progressChanged();
    // A message for the window's snack bar host.
    void message(const QString &text);
    // A copy went to the trash: `text` with an "Undo" action that passes `ids` to undoTrash.
    void movedToTrash(const QString &text, const QVariantList &ids);

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit DuplicatesPageModel(QObject *parent) : QObject(parent) {}
    void attach(QString root, TrashController *trash, JobTracker *jobs = nullptr);

private:
    void removeTrashed(const QString &path, int groupIndex);
    void setProgress(const DuplicateScanProgress &progress);

    QString m_root;
    QPointer<TrashController> m_trash;
    QPointer<JobTracker> m_jobs;
    QList<FileEntries> m_groups;
    bool m_loading = true;
    bool m_scanning = false;
    bool m_cancelled = false;
    // The running scan's job; a child of the page, so that the page's end stops it.
    QPointer<Job> m_job;
    DuplicateScanProgress m_progress;
    QStringList m_unreadable;
    // Copies whose trash is under way: they no longer count as copies that stay.
    QSet<QString> m_pending;
    QString m_failure;
};

}  // namespace velomere
