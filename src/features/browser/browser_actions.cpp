// The browser's clipboard, undo, opening, quick preview and drags out of the window.
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringDecoder>
#include <QUuid>

#include "core/async.h"
#include "core/errors.h"
#include "core/job.h"
#include "core/models/file_entry.h"
#include "core/models/transfer.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/fs/host_path.h"
#include "data/remote/remote_source.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/browser/browser_view_model.h"
#include "features/browser/devices_controller.h"
#include "features/browser/pane_controller.h"
#include "features/browser/phone_drag_data.h"
#include "features/browser/transfer_controller.h"
#include "features/trash/trash_controller.h"

namespace velomere {

namespace {

// Written by copyToClipboard() and read back by filesOnClipboard(); plain URLs alone do not say
// whether files were cut.
constexpr auto kGnomeFiles = "x-special/gnome-copied-files";

QString itemsText(qsizetype count) {
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

}  // namespace

BrowserViewModel::ClipboardFiles BrowserViewModel::filesOnClipboard(const QMimeData &data) {
    ClipboardFiles out;
    QList<QUrl> urls = data.urls();
    // GNOME's file managers put "copy" or "cut" on the first line, then one URL a line.
    if (data.hasFormat(kGnomeFiles)) {
        const QStringList lines =
            QString::fromUtf8(data.data(kGnomeFiles)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty()) {
            out.cut = lines.first().trimmed() == QLatin1String("cut");
            if (urls.isEmpty())
                for (const QString &line : lines.mid(1)) urls.append(QUrl(line.trimmed()));
        }
    }
    for (const QUrl &url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) out.urls.append(url);
    return out;
}

void BrowserViewModel::copyToClipboard(bool deviceSide, const QStringList &paths, bool cut) {
    if (paths.isEmpty()) return;
    auto *data = new QMimeData;
    // A fresh token for each copy. paste() compares it with the one in m_clip to tell whether the
    // clipboard still holds this very copy, side and cut flag included, or something placed there
    // since.
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    data->setData(kItemsMime, token);
    if (deviceSide) {
        // Phone paths have no local URL, so other programs get them as text; pasting the files
        // themselves works through the token and m_clip.
        data->setText(paths.join(QLatin1Char('\n')));
    } else {
        QList<QUrl> urls;
        QByteArray gnome = cut ? "cut" : "copy";
        for (const QString &path : paths) {
            urls.append(QUrl::fromLocalFile(path));
            gnome += '\n' + urls.last().toEncoded();
        }
        data->setUrls(urls);
        data->setData(kGnomeFiles, gnome);
        data->setText(paths.join(QLatin1Char('\n')));
    }
    // The clipboard takes ownership of data.
    QGuiApplication::clipboard()->setMimeData(data);
    m_clip = Clip{deviceSide, paths, cut, token};
    Q_EMIT message(
        cut ? QStringLiteral("Cut %1: paste in the other pane to move").arg(itemsText(paths.size()))
            : QStringLiteral("Copied %1").arg(itemsText(paths.size())));
}

void BrowserViewModel::paste(bool ontoDevice) {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data) {
        Q_EMIT message(QStringLiteral("The clipboard holds no files"));
        return;
    }
    // Once other contents have replaced this copy, kItemsMime is absent or carries another token,
    // and the paste goes on to plain files.
    if (m_clip && data->data(kItemsMime) == m_clip->token) {
        if (m_clip->deviceSide == ontoDevice) {
            Q_EMIT message(QStringLiteral(
                "These items are in this pane already: paste them in the other pane"));
            return;
        }
        // A copy taken before the flag is cleared, so this paste still moves while the next one
        // copies.
        const Clip clip = *m_clip;
        // Cut items are moved once; the clipboard then holds them as copied.
        if (clip.cut) m_clip->cut = false;
        transferPaths(clip.deviceSide, clip.paths, clip.cut);
        return;
    }
    const ClipboardFiles files = filesOnClipboard(*data);
    if (files.urls.isEmpty()) {
        Q_EMIT message(QStringLiteral("The clipboard holds no files"));
        return;
    }
    // Files cut in another app are copied: that app removes its own items, or keeps them.
    dropUrls(ontoDevice, files.urls);
}

void BrowserViewModel::recordRename(bool deviceSide, const QStringList &paths,
                                    const QStringList &oldNames) {
    // undoStep() sets the flag around its own renames; recording those would make the next undo
    // reverse the undo.
    if (m_replaying) return;
    UndoStep step;
    step.kind = UndoStep::Kind::Rename;
    step.deviceSide = deviceSide;
    // paths holds where the items are now and oldNames what they were called, matched by index:
    // renaming /x/a.txt to b.txt gives /x/b.txt and a.txt.
    step.paths = paths;
    step.oldNames = oldNames;
    m_undo.push(step);
    Q_EMIT undoChanged();
}

void BrowserViewModel::undo() {
    // Taken off the stack before it runs, and undoStep() does not put it back, so a step that
    // fails is not offered again.
    std::optional<UndoStep> step = m_undo.takeLast();
    Q_EMIT undoChanged();
    if (!step) {
        Q_EMIT message(QStringLiteral("Nothing to undo"));
        return;
    }
    startDetached(undoStep(*step));
}

QCoro::Task<> BrowserViewModel::undoStep(UndoStep step) {
    // Weak pointers, because the view model or the pane may be destroyed while a co_await is
    // pending; both are tested after a wait before they are used.
    QPointer<BrowserViewModel> self(this);
    QPointer<PaneController> pane = paneOf(step.deviceSide);
    QStringList failures;
    if (step.kind == UndoStep::Kind::Move) {
        // Back through the transfers, as a move of its own: only to and from the phone the
        // move used.
        const std::optional<RemoteDevice> device = m_deps.selected->device();
        if (!device || device->id != step.deviceId) {
            Q_EMIT message(QStringLiteral(
                "Could not undo the move: the phone it used is not the one shown now"));
            co_return;
        }
        QStringList folders;
        QList<FileEntries> groups;
        // moveBack() takes one folder per call, so items are grouped by the folder they came from,
        // in order of first sight: a from X, b from Y and c from X give X with a and c, and Y with
        // b.
        for (qsizetype i = 0; i < step.moved.size(); ++i) {
            qsizetype at = folders.indexOf(step.movedFrom[i]);
            if (at < 0) {
                folders.append(step.movedFrom[i]);
                groups.append(FileEntries());
                at = folders.size() - 1;
            }
            groups[at].append(step.moved[i]);
        }
        Q_EMIT message(step.undoneText());
        for (qsizetype i = 0; i < folders.size(); ++i)
            startDetached(m_deps.transfers->moveBack(step.deviceSide, groups[i], folders[i]));
        co_return;
    }
    if (step.kind == UndoStep::Kind::Trash) {
        QPointer<TrashController> trash = m_deps.trash;
        failures = co_await trash->restoreAll(step.trashIds);
        if (pane) co_await pane->refresh();
    } else {
        // Newest rename first, each back to the name it had.
        m_replaying = true;
        // With 2.txt renamed to 3.txt and then 1.txt to 2.txt, going backwards frees 2.txt first
        // and then gives 3.txt its old name; forwards, 3.txt would meet a 2.txt still in place.
        for (qsizetype i = step.paths.size() - 1; i >= 0; --i) {
            if (!pane) break;
            try {
                co_await pane->renameAt(step.paths[i], step.oldNames[i]);
            } catch (const std::exception &e) {
                failures.append(QStringLiteral("%1: %2").arg(step.oldNames[i], errorText(e)));
            }
        }
        if (self) m_replaying = false;
    }
    if (!self) co_return;
    if (failures.isEmpty())
        Q_EMIT message(step.undoneText());
    else
        reportFailure(QStringLiteral("Could not undo %1").arg(itemsText(failures.size())),
                      failures.first());
}

void BrowserViewModel::openItem(bool deviceSide, const QString &path) {
    if (deviceSide) {
        // The entry is taken from the pane's present listing; a path no longer there leaves it
        // empty, and nothing is opened.
        FileEntry entry;
        for (const FileEntry &held : paneOf(true)->state().entries)
            if (held.path == path) entry = held;
        const auto source = m_deps.source ? m_deps.source() : nullptr;
        if (entry.path.isEmpty() || entry.isDir || !source) return;
        // The text doubles as the busy flag: not empty means a fetch or an install is under way,
        // and a second one is refused until setPhoneWork() clears it.
        if (!m_phoneWork.isEmpty()) {
            Q_EMIT message(QStringLiteral("Wait until this ends: ") + m_phoneWork);
            return;
        }
        startDetached(fetchAndOpen(entry, source));
        return;
    }
    if (!QFileInfo(path).isFile()) {
        Q_EMIT message(QStringLiteral("%1 is no longer there").arg(QFileInfo(path).fileName()));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        Q_EMIT message(
            QStringLiteral("No app on this computer opens %1").arg(QFileInfo(path).fileName()));
}

void BrowserViewModel::cancelPhoneWork() {
    // Reaches a fetch for opening or for a drag. install() sets no m_fetch, so it is not stopped
    // from here, and asking with nothing running does nothing.
    if (m_fetch) m_fetch->requestStop();
}

void BrowserViewModel::setPhoneWork(const QString &text, double fraction) {
    // An empty text means idle; a fraction of -1 means the progress is not known.
    m_phoneWork = text;
    m_phoneWorkFraction = fraction;
    Q_EMIT phoneWorkChanged();
}

bool BrowserViewModel::canInstallApps() const {
    const auto source = m_deps.source ? m_deps.source() : nullptr;
    return source && source->kind() == RemoteSource::Kind::Adb && m_deps.adbService;
}

void BrowserViewModel::installApks(const QList<QUrl> &urls) {
    QStringList apks;
    for (const QUrl &url : urls)
        if (url.isLocalFile() &&
            url.toLocalFile().endsWith(QLatin1String(".apk"), Qt::CaseInsensitive))
            apks.append(url.toLocalFile());
    if (apks.isEmpty()) return;
    if (!canInstallApps()) {
        Q_EMIT message(QStringLiteral("Apps install over a USB or Wi-Fi adb connection only"));
        return;
    }
    if (!m_phoneWork.isEmpty()) {
        Q_EMIT message(QStringLiteral("Wait until this ends: ") + m_phoneWork);
        return;
    }
    startDetached(install(apks));
}

QCoro::Task<> BrowserViewModel::install(QStringList apks) {
    QPointer<BrowserViewModel> self(this);
    const auto source = std::dynamic_pointer_cast<AdbSource>(m_deps.source());
    const auto adb = m_deps.adbService();
    if (!source || !adb) co_return;
    // Read once, so the whole list goes to the same phone even when another is selected midway.
    const QString serial = source->serial();
    for (const QString &apk : apks) {
        const QString name = QFileInfo(apk).fileName();
        setPhoneWork(QStringLiteral("Installing %1 on the phone").arg(name), -1);
        QString failure;
        try {
            co_await adb->phones().install(serial, apk);
        } catch (const Exception &e) {
            failure = e.message();  // the package manager's own words, without a class name
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // Nothing of this object may be touched after a wait that outlived it; the remaining
        // packages are then not installed.
        if (!self) co_return;
        if (failure.isEmpty())
            Q_EMIT message(QStringLiteral("Installed %1").arg(name));
        else
            Q_EMIT message(QStringLiteral("Could not install %1: %2").arg(name, failure));
    }
    setPhoneWork(QString(), -1);
}

QCoro::Task<> BrowserViewModel::fetchAndOpen(FileEntry entry,
                                             std::shared_ptr<RemoteSource> source) {
    QPointer<BrowserViewModel> self(this);
    // One folder per phone folder, so that two files of one name never meet.
    const QByteArray folderKey =
        QCryptographicHash::hash(paths::parent(entry.path, PathRules::Posix).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    // The first 16 hex digits of the hash name the subfolder, so a.jpg from /sdcard/DCIM and a.jpg
    // from /sdcard/Download each keep their own name in separate folders.
    const QString folder =
        platform::cacheFolder() + QStringLiteral("/opened/") + QString::fromLatin1(folderKey);
    const QString target = folder + QLatin1Char('/') + entry.name;
    // A phone file of unknown size (below 0) is fetched again; one without a modified time is
    // judged by size alone.
    const QFileInfo cached(target);
    // A copy fetched before, of the same size and not older than the phone's, opens at once.
    if (cached.isFile() && entry.size >= 0 && cached.size() == entry.size &&
        (!entry.modified || cached.lastModified() >= *entry.modified)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(target));
        co_return;
    }
    if (!QDir().mkpath(folder)) {
        Q_EMIT message(QStringLiteral("Could not make the folder %1").arg(folder));
        co_return;
    }
    QFile::remove(target);
    auto *job = new Job(this);
    m_fetch = job;
    setPhoneWork(QStringLiteral("Fetching %1 to open it").arg(entry.name), -1);
    // The lambda captures nothing: its arguments are copied into the coroutine's own frame, so
    // they stay valid for as long as the transfer runs.
    auto work = [](QPointer<BrowserViewModel> self, std::shared_ptr<RemoteSource> source,
                   FileEntry entry, QString target, std::stop_token stop) -> QCoro::Task<> {
        auto reports = source->pull(entry, target, stop);
        QCORO_FOREACH(const TransferProgress &report, reports) {
            // Reports without a known fraction are passed over, keeping the last one shown.
            if (self && report.fraction >= 0)
                self->setPhoneWork(self->m_phoneWork, report.fraction);
        }
    };
    const Job::Outcome outcome =
        co_await job->run(work(self, source, entry, target, job->stopToken()));
    const QString error = job->error();
    job->deleteLater();
    if (!self) co_return;
    // Clearing both lets openItem() and installApks() start new work again.
    m_fetch = nullptr;
    setPhoneWork(QString(), -1);
    // Partial data is removed so that it cannot be taken for a finished copy on a later open.
    if (outcome != Job::Outcome::Done) QFile::remove(target);
    if (outcome == Job::Outcome::Done)
        QDesktopServices::openUrl(QUrl::fromLocalFile(target));
    else if (outcome == Job::Outcome::Cancelled)
        Q_EMIT message(QStringLiteral("Opening %1 was cancelled").arg(entry.name));
    else
        reportFailure(QStringLiteral("Could not fetch %1 from the phone").arg(entry.name), error);
}

QMimeData *BrowserViewModel::phoneDragData(const QStringList &paths) {
    const auto source = m_deps.source ? m_deps.source() : nullptr;
    const FileEntries entries = entriesOf(true, paths);
    // Null when there is no phone source or none of the paths is found, and startSystemDrag() then
    // starts no drag.
    if (!source || entries.isEmpty()) return nullptr;
    auto *data = new PhoneDragData(
        entries, source,
        PhoneDragData::stagingFolderFor(paths::parent(entries.first().path, PathRules::Posix)));
    // The fetch shows under the phone pane's rows, with Cancel, while the drop waits for it.
    connect(data, &PhoneDragData::fetchChanged, this, [this, data] {
        // No fetch gives an empty text, which also ends the busy state. The raw data pointer is
        // valid here because it is the sender of this signal.
        m_fetch = data->fetch();
        setPhoneWork(m_fetch ? m_fetch->title() : QString(), -1);
    });
    connect(data, &PhoneDragData::failed, this, [this](const QString &name, const QString &error) {
        reportFailure(QStringLiteral("Could not fetch %1 from the phone").arg(name), error);
    });
    return data;
}

bool BrowserViewModel::startSystemDrag(bool deviceSide, const QStringList &paths) {
    if (paths.isEmpty()) return false;
    QMimeData *data = nullptr;
    if (deviceSide) {
        data = phoneDragData(paths);
        if (!data) return false;
    } else {
        QList<QUrl> urls;
        for (const QString &path : paths) urls.append(QUrl::fromLocalFile(path));
        data = new QMimeData;
        data->setUrls(urls);
        data->setText(paths.join(QLatin1Char('\n')));
    }
    // The drag runs to its drop inside exec; the window keeps painting meanwhile.
    auto *drag = new QDrag(this);
    // The drag owns data from here on.
    drag->setMimeData(data);
    // Copy is the sole action offered, so a target cannot ask for a move. exec() returns after the
    // drop or its cancelling, and the true below means just that a drag took place.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    drag->deleteLater();
    return true;
}

FilePreview BrowserViewModel::previewOf(bool deviceSide, const QString &path) const {
    const PaneController *pane = paneOf(deviceSide);
    FileEntry entry;
    for (const FileEntry &held : pane->state().entries)
        if (held.path == path) entry = held;
    FilePreview out;
    out.name = entry.name;
    out.path = path;
    out.sizeText = entry.humanSize();
    // Fills in the reason and hands back a copy of out, so early returns still carry the name,
    // path and size.
    auto note = [&](const QString &text) {
        out.note = text;
        return out;
    };
    if (entry.path.isEmpty()) return note(QStringLiteral("This item is no longer listed"));
    if (entry.isDir) return note(QStringLiteral("A folder: open it to see what it holds"));
    if (deviceSide) return note(QStringLiteral("Copy the file to the computer to see it"));
    if (PhoneThumbnails::isImageName(entry.name)) {
        out.kind = QStringLiteral("image");
        out.url = QUrl::fromLocalFile(path);
        return out;
    }
    // The start of a file that reads as UTF-8 text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return note(QStringLiteral("Could not read the file: ") + file.errorString());
    constexpr qint64 kTextBytes = 64 * 1024;
    // At most 64 KiB are read, so a huge file costs no more than a small one.
    const QByteArray head = file.read(kTextBytes);
    QStringDecoder decode(QStringDecoder::Utf8);
    // A character cut at the end of what was read is not a fault of the file.
    QString text =
        decode(head.first(qMax<qsizetype>(0, head.size() - (head.size() == kTextBytes ? 3 : 0))));
    // A NUL byte is valid UTF-8, so it needs its own test to keep binary files out. hasError() is
    // asked after text is built, since that conversion does the decoding.
    if (head.contains('\0') || decode.hasError())
        return note(QStringLiteral("No preview for this kind of file: press Enter to open it"));
    if (file.size() > kTextBytes) text += QStringLiteral("\n…");
    out.kind = QStringLiteral("text");
    out.text = text;
    return out;
}

}  // namespace velomere
