// The window's one place where a name clash is put to the user: copies, moves, drops and
// downloads ask it, it shows their questions one at a time (ConflictDialog.qml reads the current
// one) and hands each asker the user's answer.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>

#include <deque>
#include <memory>

#include "core/conflict.h"

namespace velomere {

class ConflictPrompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
    Q_PROPERTY(bool asking READ asking NOTIFY changed FINAL)
    Q_PROPERTY(QString name READ name NOTIFY changed FINAL)
    Q_PROPERTY(bool isDir READ isDir NOTIFY changed FINAL)
    Q_PROPERTY(QString destination READ destination NOTIFY changed FINAL)
    Q_PROPERTY(bool more READ more NOTIFY changed FINAL)
    // A folder meets a folder: Merge is offered.
    Q_PROPERTY(bool canMerge READ canMerge NOTIFY changed FINAL)
    // "Skip identical" is offered: the asker knows both copies and the batch has not chosen it.
    Q_PROPERTY(bool canSkipIdentical READ canSkipIdentical NOTIFY changed FINAL)
    // Both copies as the dialog compares them: "Size 1.5 MB · 2 Jan 2027 10:04" ("" when the
    // asker knew nothing of it) and a picture of an image copy (empty otherwise).
    Q_PROPERTY(QString incomingDetails READ incomingDetails NOTIFY changed FINAL)
    Q_PROPERTY(QString existingDetails READ existingDetails NOTIFY changed FINAL)
    Q_PROPERTY(QUrl incomingThumbnail READ incomingThumbnail NOTIFY changed FINAL)
    Q_PROPERTY(QUrl existingThumbnail READ existingThumbnail NOTIFY changed FINAL)

public:
    using QObject::QObject;
    // Questions still waiting are answered Skip, so that no asker waits forever.
    ~ConflictPrompt() override;

    // Queues the question; completes with the user's answer once it has been shown and answered.
    QCoro::Task<ConflictAnswer> ask(ConflictQuestion question);
    // A resolver that asks through this prompt while it exists and skips after.
    ConflictResolver resolver();

    bool asking() const { return !m_queue.empty(); }
    QString name() const;
    bool isDir() const;
    QString destination() const;
    bool more() const;
    bool canMerge() const;
    bool canSkipIdentical() const;
    QString incomingDetails() const;
    QString existingDetails() const;
    QUrl incomingThumbnail() const;
    QUrl existingThumbnail() const;

    // What the dialog says of one copy, and its picture where it is an image.
    static QString detailsOf(const FileEntry &entry);
    static QUrl thumbnailOf(const FileEntry &entry, const QString &phone);

    // Answers the question shown (`choice` is a ConflictChoice); without one it does nothing.
    Q_INVOKABLE void answer(int choice, bool forRest);

    // Puts up a question whose answer nobody waits for (shows the dialog in pictures).
    Q_INVOKABLE void showQuestion(const QString &name, bool isDir, const QString &destination,
                                  bool more);
    // The same with both copies to compare (for the picture of a folder clash or an image's).
    void showQuestion(ConflictQuestion question);

Q_SIGNALS:
    void changed();

private:
    struct Pending;
    std::deque<std::shared_ptr<Pending>> m_queue;
};

}  // namespace velomere
