#include "features/trash/trash_page_model.h"

#include "app/app_registry.h"
#include "core/async.h"
#include "features/trash/trash_controller.h"

namespace velomere {

TrashPageModel::TrashPageModel(QObject *parent)
    : TrashPageModel(AppRegistry::instance() ? AppRegistry::instance()->trash() : nullptr, parent) {
}

TrashPageModel::TrashPageModel(TrashController *controller, QObject *parent)
    : QObject(parent), m_controller(controller) {
    if (m_controller)
        connect(m_controller, &TrashController::stateChanged, this, &TrashPageModel::itemsChanged);
}

QVariantList TrashPageModel::items() const {
    QVariantList out;
    if (!m_controller) return out;
    for (const TrashItem &item : m_controller->state()) {
        const QString side = item.location == FileLocation::Device ? QStringLiteral("Phone")
                                                                   : QStringLiteral("Computer");
        out.append(QVariantMap{
            {QStringLiteral("id"), item.id},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("isDir"), item.isDir},
            {QStringLiteral("subtitle"), side + QStringLiteral(" \u00b7 ") + item.originalPath}});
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

QCoro::Task<> TrashPageModel::runOnItem(qint64 id,
                                        QCoro::Task<> (TrashController::*action)(TrashItem)) {
    TrashController *controller = m_controller.data();
    if (!controller) co_return;
    const auto item = controller->itemWithId(id);
    if (!item) co_return;
    try {
        co_await (controller->*action)(*item);
    } catch (...) {
        // What failed stays listed; the user may try again.
    }
}

QCoro::Task<> TrashPageModel::runRestore(qint64 id) {
    return runOnItem(id, &TrashController::restore);
}

QCoro::Task<> TrashPageModel::runDeleteForever(qint64 id) {
    return runOnItem(id, &TrashController::deleteForever);
}

QCoro::Task<> TrashPageModel::runEmptyTrash() {
    if (!m_controller) co_return;
    try {
        co_await m_controller->emptyTrash();
    } catch (...) {
        // The emptying stopped at the failed item; it and the older ones stay listed.
    }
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
