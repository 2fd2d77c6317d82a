#include "features/trash/trash_page_model.h"

#include "core/async.h"
#include "core/errors.h"
#include "data/fs/host_path.h"
#include "features/trash/trash_controller.h"

namespace velomere {

TrashPageModel::TrashPageModel(TrashController *controller, QObject *parent) : QObject(parent) {
    attach(controller);
}

void TrashPageModel::attach(TrashController *controller) {
    m_controller = controller;
    if (m_controller)
        connect(m_controller, &TrashController::stateChanged, this, &TrashPageModel::itemsChanged);
}

QString TrashPageModel::warning() const {
    return m_controller ? m_controller->storeWarnings().join(QLatin1Char('\n')) : QString();
}

QVariantList TrashPageModel::items() const {
    QVariantList out;
    if (!m_controller) return out;
    for (const TrashItem &item : m_controller->state()) {
        const bool onPhone = item.location == FileLocation::Device;
        const QString side = onPhone ? QStringLiteral("Phone") : QStringLiteral("Computer");
        out.append(QVariantMap{
            {QStringLiteral("id"), item.id},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("isDir"), item.isDir},
            {QStringLiteral("subtitle"), side + QStringLiteral(" \u00b7 ") + item.originalPath},
            {QStringLiteral("owner"),
             onPhone ? m_controller->phoneOf(item) : QStringLiteral("This computer")}});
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
    const auto item = controller->itemWithId(id);
    if (!item) co_return;
    QString text;
    try {
        const QString restored = co_await controller->restore(*item);
        const bool posix = item->location == FileLocation::Device;
        const PathRules rules = posix ? PathRules::Posix : hostRules();
        const QString newName = paths::baseName(restored, rules);
        if (newName != paths::baseName(item->originalPath, rules))
            text = restoredAsMessage(item->name, newName);
    } catch (...) {
        text = failureMessage(QStringLiteral("restore"), item->name,
                              errorText(std::current_exception()));
    }
    if (self && !text.isEmpty()) Q_EMIT self->message(text);
}

QCoro::Task<> TrashPageModel::runDeleteForever(qint64 id) {
    QPointer<TrashPageModel> self(this);
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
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
