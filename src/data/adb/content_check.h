// The content check after a copy: a digest of each copied file on both sides, compared. The
// phone digests all of a batch's files in one shell line (toybox's sha256sum, or md5sum where
// it has none); the computer digests with OpenSSL, off the event loop.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace velomere {

struct ContentCheck {
    bool ran = false;
    QString algorithm;      // "SHA-256" or "MD5"
    QStringList differing;  // the computer paths of the files whose contents differ
    QString whyNot;         // when it did not run: why, in plain words
};

// The digests (lower-case hex, `hexLength` digits) that a sum program printed for `paths`, in
// their order ("DIGEST  PATH\n" each, a path exactly as given, line breaks and all); none
// when the output is not that.
std::optional<QList<QByteArray>> parseDigestLines(QByteArrayView output, const QStringList &paths,
                                                  int hexLength);

// The hex digest of the computer file at `path` by `algorithm` ("SHA-256" or "MD5"); empty
// when it cannot be read or a stop was requested on `stop`. Runs off the event loop.
QByteArray fileDigest(const QString &path, const QString &algorithm, std::stop_token stop = {});

// Compares each pair (computer file, phone file) by its contents, through `adbProgram` and the
// phone `serial`. Never fails for a phone that cannot digest: the check then says it did not
// run, and why. A stop on `stop` ends both sides' digests with CancelledException.
QCoro::Task<ContentCheck> checkContents(QString adbProgram, QString serial,
                                        QList<QPair<QString, QString>> files,
                                        std::stop_token stop = {});

// The pairs of a copied item: its files (links and folders left out) below the computer path
// and the phone path that stand for the same item.
QList<QPair<QString, QString>> filesOfItem(const QString &computerPath, const QString &phonePath);

}  // namespace velomere
