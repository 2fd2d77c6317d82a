/*
 * Presents the trash list to the page as rows with a tick state and turns the page's requests into
 * calls on the trash controller. The list itself stays in the controller; this model keeps the ids
 * of the ticked items and builds the rows anew whenever they are read. Each change of the
 * controller's list first prunes the ticks and then signals itemsChanged. The restore, delete and
 * empty requests run as detached coroutines that copy the items they need before waiting, and
 * report through the message signal if the model still exists.
 */
#include "features/trash/trash_page_model.h"

#include <QLocale>

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/common/file_entry_model.h"
#include "features/trash/trash_controller.h"

namespace velomere {

namespace {
// The name a restore gave the item where its old name was taken meanwhile; empty otherwise.
QString renamedTo(const TrashItem &item, const QString &restored) {
    // A phone path is split by POSIX rules even where the computer uses others. For
    // "/sdcard/a.jpg" restored to "/sdcard/a (2).jpg" the answer is "a (2).jpg".
    const PathRules rules = item.location == FileLocation::Device ? PathRules::Posix : hostRules();
    const QString newName = paths::baseName(restored, rules);
    return newName != paths::baseName(item.originalPath, rules) ? newName : QString();
}
}  // namespace

TrashPageModel::TrashPageModel(TrashController *controller, QObject *parent) : QObject(parent) {
    attach(controller);
}

void TrashPageModel::attach(TrashController *controller) {
    m_controller = controller;
    if (m_controller)
        connect(m_controller, &TrashController::stateChanged, this, [this] {
            // Pruning comes before the signal, so that rows read in answer to it do not rest on
            // ticks of items that have left.
            pruneSelection();
            Q_EMIT itemsChanged();
        });
}

// Keeps the ticks that are still listed: with 4, 7 and 9 ticked and 7 restored, 4 and 9 remain. It
// sends no signal itself; the caller does.
void TrashPageModel::pruneSelection() {
    if (m_selected.isEmpty() || !m_controller) return;
    QSet<qint64> listed;
    for (const TrashItem &item : m_controller->state())
        if (m_selected.contains(item.id)) listed.insert(item.id);
    m_selected = listed;
}

void TrashPageModel::toggleSelected(qint64 id) {
    // An id that is not listed is ignored, so a late click on a row that has just gone adds no
    // tick for it.
    if (!m_controller || !m_controller->itemWithId(id)) return;
    // remove() answers whether the id was there, so a ticked item is unticked and any other is
    // ticked.
    if (!m_selected.remove(id)) m_selected.insert(id);
    Q_EMIT itemsChanged();
}

void TrashPageModel::selectAll() {
    if (!m_controller) return;
    for (const TrashItem &item : m_controller->state()) m_selected.insert(item.id);
    Q_EMIT itemsChanged();
}

void TrashPageModel::clearSelection() {
    if (m_selected.isEmpty()) return;
    m_selected.clear();
    Q_EMIT itemsChanged();
}

// Leaves out what is not known or does not apply: an invalid date, a negative size, the size of a
// folder. The original path is always present, so the text of a folder without a valid date is its
// path alone.
QString TrashPageModel::subtitleOf(const TrashItem &item) {
    QStringList parts;
    if (item.deletedAt.isValid())
        parts << QStringLiteral("Deleted ") +
                     QLocale().toString(item.deletedAt, QLocale::ShortFormat);
    if (!item.isDir && item.size >= 0) parts << humanBytes(item.size);
    parts << item.originalPath;
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString TrashPageModel::warning() const {
    return m_controller ? m_controller->storeWarnings().join(QLatin1Char('\n')) : QString();
}

QVariantList TrashPageModel::items() const {
    QVariantList out;
    if (!m_controller) return out;
    for (const TrashItem &item : m_controller->state()) {
        const bool onPhone = item.location == FileLocation::Device;
        // A picture of a computer image, read where it lies in the trash.
        FileEntry trashed;
        trashed.path = item.trashedPath;
        trashed.name = item.name;
        trashed.isDir = item.isDir;
        trashed.size = item.size;
        // Judged by the recorded name, not the name on disk, which may have lost its extension
        // when it was shortened. Phone items get no picture, as their path is not one on this
        // computer.
        const bool picture = !onPhone && !item.isDir && PhoneThumbnails::isImageName(item.name);
        out.append(QVariant::fromValue(
            TrashRow{item.id, item.name, item.isDir, subtitleOf(item),
                     onPhone ? m_controller->phoneOf(item) : QStringLiteral("This computer"),
                     picture ? FileEntryModel::urlOf(trashed, QString()) : QUrl(),
                     m_selected.contains(item.id)}));
    }
    return out;
}

int TrashPageModel::count() const {
    return m_controller ? m_controller->count() : 0;
}

QString TrashPageModel::emptyMessage(int count) {
    return QStringLiteral("Permanently delete all ") + QString::number(count) +
           QStringLiteral(" item(s)?");
}

QString TrashPageModel::deleteMessage(const QString &name) {
    return QStringLiteral("Permanently delete \"") + name +
           QStringLiteral("\"? This cannot be undone.");
}

QString TrashPageModel::restoredAsMessage(const QString &name, const QString &newName) {
    return QStringLiteral("Restored \"") + name + QStringLiteral("\" as \"") + newName +
           QStringLiteral("\": something else now has its name");
}

QString TrashPageModel::failureMessage(const QString &what, const QString &name,
                                       const QString &error) {
    return QStringLiteral("Could not ") + what + QStringLiteral(" \"") + name +
           QStringLiteral("\": ") + error;
}

// The phones matter only when something waits: 3 deleted and 2 waiting on "Pixel 7" give "Deleted
// 3 item(s); 2 item(s) wait for their phone (Pixel 7 is not connected)".
QString TrashPageModel::emptiedMessage(int deleted, int waiting, const QStringList &phones) {
    QString text = QStringLiteral("Deleted %1 item(s)").arg(deleted);
    if (waiting > 0) {
        text += QStringLiteral("; %1 item(s) wait for their phone (").arg(waiting) +
                phones.join(QStringLiteral(", ")) +
                (phones.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")) +
                QStringLiteral(" not connected)");
    }
    return text;
}

QCoro::Task<> TrashPageModel::runRestore(qint64 id) {
    QPointer<TrashPageModel> self(this);
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
    // A copy of the item, since the restore takes it out of the controller's list and its name and
    // old path are still needed for the message.
    const auto item = controller->itemWithId(id);
    if (!item) co_return;
    QString text;
    try {
        const QString restored = co_await controller->restore(*item);
        const QString newName = renamedTo(*item, restored);
        if (!newName.isEmpty()) text = restoredAsMessage(item->name, newName);
    } catch (...) {
        text = failureMessage(QStringLiteral("restore"), item->name,
                              errorText(std::current_exception()));
    }
    // The text is made from locals alone, so this is the one place after the wait that needs the
    // model. A restore to the old name leaves the text empty and sends nothing.
    if (self && !text.isEmpty()) Q_EMIT self->message(text);
}

QString TrashPageModel::restoredManyMessage(int restored, const QStringList &failures) {
    QString text = restored == 1 ? QStringLiteral("Restored 1 item")
                                 : QStringLiteral("Restored %1 items").arg(restored);
    if (!failures.isEmpty())
        text += QStringLiteral("; could not restore ") + failures.join(QStringLiteral("; "));
    return text;
}

QCoro::Task<> TrashPageModel::runRestoreSelected() {
    QPointer<TrashPageModel> self(this);
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
    // In the list's order, newest first; the ticks go with the items.
    TrashItems chosen;
    // Copied out before the first wait, as each restore replaces the list that this loop walks.
    for (const TrashItem &item : controller->state())
        if (m_selected.contains(item.id)) chosen.append(item);
    // Cleared before the restores start, so ticks set while they run are kept; an item that then
    // fails stays listed without its tick.
    m_selected.clear();
    Q_EMIT itemsChanged();
    int restored = 0;
    QStringList failures;
    QStringList renamed;
    for (const TrashItem &item : chosen) {
        try {
            // One at a time, so that each restore sees the names the earlier ones took: of two
            // items from the same path, the second comes back under a new name.
            const QString at = co_await controller->restore(item);
            if (!self) co_return;
            ++restored;
            const QString newName = renamedTo(item, at);
            if (!newName.isEmpty())
                renamed << QStringLiteral("\"%1\" as \"%2\"").arg(item.name, newName);
        } catch (...) {
            // The model can go during a wait that ends in a raise as well, so the test is needed
            // on both ways out of it.
            if (!self) co_return;
            failures
                << QStringLiteral("\"%1\": %2").arg(item.name, errorText(std::current_exception()));
        }
    }
    // Renamed items are among the restored ones; the text appended below only adds their new
    // names. Two restored and one failed gives "Restored 2 items; could not restore" and then that
    // item's name and reason.
    QString text = restoredManyMessage(restored, failures);
    if (!renamed.isEmpty())
        text += QStringLiteral(" (") + renamed.join(QStringLiteral(", ")) +
                QStringLiteral(": something else now has its name)");
    Q_EMIT message(text);
}

void TrashPageModel::restoreSelected() {
    // Nobody awaits a detached task, so failures of the restores are caught inside the coroutine
    // and reach the page as a message.
    startDetached(runRestoreSelected());
}

QCoro::Task<> TrashPageModel::runDeleteForever(qint64 id) {
    QPointer<TrashPageModel> self(this);
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
    // Copied before the wait, so the name is at hand for a failure text; a success sends no
    // message.
    const auto item = controller->itemWithId(id);
    if (!item) co_return;
    try {
        co_await controller->deleteForever(*item);
    } catch (...) {
        const QString text = failureMessage(QStringLiteral("delete"), item->name,
                                            errorText(std::current_exception()));
        if (self) Q_EMIT self->message(text);
    }
}

QCoro::Task<> TrashPageModel::runEmptyTrash() {
    QPointer<TrashPageModel> self(this);
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
    QString text;
    try {
        // The report arrives only from a run that reached its end. A raise, a cancel included,
        // goes to the catch below, and the counts up to then are not shown.
        const TrashController::EmptyReport report = co_await controller->emptyTrash();
        if (report.waiting > 0)
            text = emptiedMessage(report.deleted, report.waiting, report.waitingPhones);
    } catch (...) {
        // The emptying stopped at the failed item; it and the older ones stay listed.
        text = QStringLiteral("Could not empty the trash: ") + errorText(std::current_exception());
    }
    if (self && !text.isEmpty()) Q_EMIT self->message(text);
}

void TrashPageModel::restore(qint64 id) {
    startDetached(runRestore(id));
}

void TrashPageModel::deleteForever(qint64 id) {
    startDetached(runDeleteForever(id));
}

void TrashPageModel::emptyTrash() {
    startDetached(runEmptyTrash());
}

}  // namespace velomere
