// The trash page's own logic: its rows as the page shows them, the texts of its two
// confirmations, and restore, delete forever and empty, whose failures the page drops (what
// failed simply stays listed).
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "core/models/trash_item.h"

namespace velomere {

class TrashController;

class TrashPageModel : public QObject {
    Q_OBJECT
    // One row per trashed item, newest first: {id, name, isDir, subtitle}.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)

public:
    // For the page: works on the running app's trash controller.
    explicit TrashPageModel(QObject *parent = nullptr);
    explicit TrashPageModel(TrashController *controller, QObject *parent = nullptr);

    QVariantList items() const;
    int count() const;

    // "Permanently delete all N item(s)?"
    static QString emptyMessage(int count);
    // "Permanently delete "name"? This cannot be undone."
    static QString deleteMessage(const QString &name);
    Q_INVOKABLE QString emptyConfirmation() const { return emptyMessage(count()); }
    Q_INVOKABLE QString deleteConfirmation(const QString &name) const {
        return deleteMessage(name);
    }

    // The actions on the item with that id (an id no longer listed does nothing). Failures
    // are dropped: the item stays listed.
    QCoro::Task<> runRestore(qint64 id);
    QCoro::Task<> runDeleteForever(qint64 id);
    QCoro::Task<> runEmptyTrash();
    Q_INVOKABLE void restore(qint64 id);
    Q_INVOKABLE void deleteForever(qint64 id);
    Q_INVOKABLE void emptyTrash();

Q_SIGNALS:
    void itemsChanged();

private:
    QCoro::Task<> runOnItem(qint64 id, QCoro::Task<> (TrashController::*action)(TrashItem));

    QPointer<TrashController> m_controller;
};

}  // namespace velomere
