// The trash page's own logic: its rows as the page shows them (with the phone each phone item
// belongs to), the texts of its two confirmations, and restore, delete forever and empty, each
// of which reports a failure, a restore under a new name, or items left waiting for their phone
// through `message` (what failed stays listed).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include "core/models/trash_item.h"

namespace velomere {

class TrashController;

// One trashed item as the trash page lists it. The subtitle says when it was deleted, its
// size and where it lived; the owner is the phone's name (its id when unknown) for a phone
// item, "This computer" otherwise; the thumbnail is a picture of an image item (empty
// otherwise).
struct TrashRow {
    Q_GADGET
    QML_VALUE_TYPE(trashRow)
    // QML numbers are doubles, exact for every record id.
    Q_PROPERTY(double id READ qmlId FINAL)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(bool isDir MEMBER isDir FINAL)
    Q_PROPERTY(QString subtitle MEMBER subtitle FINAL)
    Q_PROPERTY(QString owner MEMBER owner FINAL)
    Q_PROPERTY(QUrl thumbnail MEMBER thumbnail FINAL)
    Q_PROPERTY(bool selected MEMBER selected FINAL)

public:
    qint64 id = 0;
    QString name;
    bool isDir = false;
    QString subtitle;
    QString owner;
    QUrl thumbnail;
    bool selected = false;

    double qmlId() const { return double(id); }
};

class TrashPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // One row (TrashRow value) per trashed item, newest first.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged FINAL)
    // The rows ticked for a restore of several at once.
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY itemsChanged FINAL)
    // What the trash store repaired or left out when it was read, one line each; empty when
    // all was well.
    Q_PROPERTY(QString warning READ warning CONSTANT FINAL)

public:
    // Works on the app's trash controller (the app layer passes it); without one the page is
    // empty and its actions do nothing.
    explicit TrashPageModel(TrashController *controller, QObject *parent = nullptr);

    QVariantList items() const;
    int count() const;
    int selectedCount() const { return int(m_selected.size()); }

    // The selection: ticks and unticks a row, every row, none.
    Q_INVOKABLE void toggleSelected(qint64 id);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    // "Deleted 1/2/27 9:30 AM · 2.3 MB · /sdcard/DCIM/a.jpg"
    static QString subtitleOf(const TrashItem &item);
    // "Restored 3 items", with the names that could not be restored and why.
    static QString restoredManyMessage(int restored, const QStringList &failures);
    QString warning() const;

    // "Permanently delete all N item(s)?"
    static QString emptyMessage(int count);
    // "Permanently delete "name"? This cannot be undone."
    static QString deleteMessage(const QString &name);
    Q_INVOKABLE QString emptyConfirmation() const { return emptyMessage(count()); }
    Q_INVOKABLE QString deleteConfirmation(const QString &name) const {
        return deleteMessage(name);
    }

    // The texts of `message`.
    static QString restoredAsMessage(const QString &name, const QString &newName);
    static QString failureMessage(const QString &what, const QString &name, const QString &error);
    static QString emptiedMessage(int deleted, int waiting, const QStringList &phones);

    // The actions on the item with that id (an id no longer listed does nothing). A failure
    // is reported and the item stays listed.
    QCoro::Task<> runRestore(qint64 id);
    QCoro::Task<> runDeleteForever(qint64 id);
    QCoro::Task<> runEmptyTrash();
    // Restores the selected items one after the other; one message tells how it went.
    QCoro::Task<> runRestoreSelected();
    Q_INVOKABLE void restoreSelected();
    Q_INVOKABLE void restore(qint64 id);
    Q_INVOKABLE void deleteForever(qint64 id);
    Q_INVOKABLE void emptyTrash();

Q_SIGNALS:
    void itemsChanged();
    // A message for the window's snack bar host.
    void message(const QString &text);

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit TrashPageModel(QObject *parent) : QObject(parent) {}
    void attach(TrashController *controller);

private:
    // Drops the ticks of rows that left the list.
    void pruneSelection();

    QPointer<TrashController> m_controller;
    QSet<qint64> m_selected;
};

}  // namespace velomere
