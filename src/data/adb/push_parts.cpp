/*
 * Makes the phone paths that pushes copy to and keeps a list of those that may still lie on a
 * phone. The list is a text file that outlives a run of the app: each change reads the notes,
 * alters them and writes the file anew. Two tables live in memory for this process alone: the
 * parts being pushed now, and the hardware ids learnt for serials. A part goes from started to
 * finished, which strikes its note or leaves it for leftOn to report; keep adds a note that leftOn
 * passes over. An id is noted only if rememberHardwareId came before started or keep.
 */
#include "data/adb/push_parts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "core/errors.h"
#include "core/platform.h"
#include "core/replacing_file.h"
#include "data/sqlite/sqlite_db.h"

namespace velomere::pushParts {

namespace {

// One noted part: the process that pushed it, the phone's serial and hardware id (empty when
// not known), the part's path on the phone, and whether it is kept for a later push.
struct Note {
    qint64 owner = 0;
    QString serial;
    QString hardwareId;
    QString part;
    bool kept = false;
};

constexpr QLatin1String kKeptMark{"kept"};

// The parts whose push runs in this process.
QSet<QString> &running() {
    static QSet<QString> parts;
    return parts;
}

QHash<QString, QString> &hardwareIds() {
    static QHash<QString, QString> ids;
    return ids;
}

// One line a note, its fields separated by tabs (a fifth, kKeptMark, for a kept part); a line
// of another form (a hand-edited file, a field holding a tab) is dropped.
QList<Note> readNotes() {
    QList<Note> notes;
    QFile file;
    try {
        file.setFileName(notesFile());
    } catch (const Exception &) {
        return notes;  // no data folder: nothing was noted either
    }
    if (!file.open(QIODevice::ReadOnly)) return notes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const bool kept = fields.size() == 5 && fields[4] == kKeptMark;
        if (fields.size() != 4 && !kept) continue;
        bool ok = false;
        const qint64 owner = fields[0].toLongLong(&ok);
        // Only the hardware id may be empty. The path's form is checked on reading too, since
        // leftOn hands it out for removal.
        if (!ok || fields[1].isEmpty() || !isPartPath(fields[3])) continue;
        notes.append({owner, fields[1], fields[2], fields[3], kept});
    }
    return notes;
}

void writeNotes(const QList<Note> &notes) {
    QByteArray text;
    for (const Note &note : notes) {
        // The three texts go in with one arg call, so that a "%4" inside a serial or an id is not
        // taken for a placeholder.
        text += QStringLiteral("%1\t%2\t%3\t%4")
                    .arg(note.owner)
                    .arg(note.serial, note.hardwareId, note.part)
                    .toUtf8();
        if (note.kept) text += '\t' + QByteArray(kKeptMark.data(), kKeptMark.size());
        text += '\n';
    }
    try {
        if (text.isEmpty()) {
            QFile::remove(notesFile());
            return;
        }
        ReplacingFile file(notesFile());
        file.write(text.constData(), text.size());
        file.commit();
    } catch (const Exception &) {
        // The notes only help to tidy up later; a data folder that cannot be written must not
        // stop a push.
    }
}

// Either character in a field would split its note into other fields or lines, so such values are
// not noted.
bool hasTab(const QString &text) {
    return text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n'));
}

}  // namespace

QString pathBeside(const QString &target) {
    // Trailing slashes go first: for "/sdcard/a/" the part must lie in "/sdcard/", not inside "a".
    // A target without a slash gives a bare name, as lastIndexOf answers -1 and left(0) is empty.
    QString base = target;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    const quint32 tag = QRandomGenerator::global()->generate();
    // Padded with zeros, as isPartPath wants exactly eight digits: 0x2f becomes "0000002f".
    return base.left(slash + 1) + kPrefix + QStringLiteral("%1").arg(tag, 8, 16, QLatin1Char('0'));
}

QString resumablePathBeside(const QString &target, const QString &source) {
    QString base = target;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    // The key takes the target without its trailing slashes, so "/sdcard/a" and "/sdcard/a/" lead
    // to the same part.
    const QByteArray key = (source + QLatin1Char('\n') + base).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1);
    return base.left(slash + 1) + kPrefix + QString::fromLatin1(digest.left(4).toHex());
}

bool isPartPath(const QString &path) {
    static const QRegularExpression name(QLatin1String("(^|/)") +
                                         QRegularExpression::escape(kPrefix) +
                                         QLatin1String("[0-9a-f]{8}$"));
    return name.match(path).hasMatch();
}

void started(const QString &serial, const QString &part) {
    // Done also for a part that cannot be noted, and before the note is written: leftOn relies on
    // this set to pass over this process's own pushes.
    running().insert(part);
    if (hasTab(serial) || hasTab(part) || !isPartPath(part)) return;
    QList<Note> notes = readNotes();
    notes.append({QCoreApplication::applicationPid(), serial, hardwareIds().value(serial), part});
    writeNotes(notes);
}

void finished(const QString &part, bool gone) {
    running().remove(part);
    if (gone) removed(part);
}

void removed(const QString &part) {
    QList<Note> notes = readNotes();
    const qsizetype before = notes.size();
    notes.removeIf([&part](const Note &note) { return note.part == part; });
    if (notes.size() != before) writeNotes(notes);
}

void keep(const QString &serial, const QString &part) {
    if (hasTab(serial) || hasTab(part) || !isPartPath(part) || isKept(serial, part)) return;
    QList<Note> notes = readNotes();
    notes.append(
        {QCoreApplication::applicationPid(), serial, hardwareIds().value(serial), part, true});
    writeNotes(notes);
}

bool isKept(const QString &serial, const QString &part) {
    const QString hardwareId = hardwareIds().value(serial);
    const QList<Note> notes = readNotes();
    return std::any_of(notes.begin(), notes.end(), [&](const Note &note) {
        // An empty hardware id must not match, or all phones without a known id would count as the
        // same one.
        const bool thisPhone = serial.isEmpty() || note.serial == serial ||
                               (!hardwareId.isEmpty() && note.hardwareId == hardwareId);
        return note.kept && note.part == part && thisPhone;
    });
}

void rememberHardwareId(const QString &serial, const QString &hardwareId) {
    if (!hasTab(hardwareId)) hardwareIds().insert(serial, hardwareId);
}

QStringList leftOn(const QString &serial, const QString &hardwareId) {
    // For a note with this process's id the running set decides, so a note left by an earlier run
    // that had the same process id counts as over.
    const qint64 self = QCoreApplication::applicationPid();
    QStringList parts;
    for (const Note &note : readNotes()) {
        const bool thisPhone =
            note.serial == serial || (!hardwareId.isEmpty() && note.hardwareId == hardwareId);
        if (!thisPhone || note.kept || parts.contains(note.part)) continue;
        // Another process that still runs may still be sending it.
        const bool over = note.owner == self ? !running().contains(note.part)
                                             : !platform::processRunning(note.owner);
        if (over) parts.append(note.part);
    }
    return parts;
}

QString notesFile() {
    return QDir(appDataDir()).filePath(QStringLiteral("push-parts.txt"));
}

}  // namespace velomere::pushParts
