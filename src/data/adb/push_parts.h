// The travelling copies ("parts") of adb pushes that may be left on a phone. A push notes its
// part in a small file of the per-user data folder before the copy starts and strikes it once
// the part is placed or removed; a push whose phone went away (or whose app ended first) leaves
// its note, and the part is removed when that phone connects again
// (AdbTransfers::removeLeftParts), unless it is kept for a later push to go on from (keep).
// Only paths whose name has the part form are ever noted or
// handed out for removal, and never the part of a push that still runs, in this process or in
// another one. Used from the event loop only.
#pragma once

#include <QString>
#include <QStringList>

namespace velomere::pushParts {

// How every part's name begins; the leading dot keeps it out of the phone's listings.
inline constexpr QLatin1String kPrefix{".velomere-part-"};

// A fresh part path beside `target`: the prefix and eight hexadecimal digits, short, hidden
// and unlikely to be taken.
QString pathBeside(const QString &target);
// The same name, made from `source` and `target` instead of chance: the part a copy of
// `source` to `target` keeps when it stops, so that a later copy of it continues there.
QString resumablePathBeside(const QString &target, const QString &source);
// Whether the last segment of `path` has the form `pathBeside` gives.
bool isPartPath(const QString &path);

// Notes that a push to the phone `serial` sends its copy to `part`, and that this process runs
// it until `finished`. The phone's hardware id is noted beside, when one was learnt for that
// serial (rememberHardwareId), so that the part is found when the phone comes back under
// another serial (a Wi-Fi connection on a new port).
void started(const QString &serial, const QString &part);
// The push of `part` in this process is over; `gone` says whether the part is no longer on the
// phone (placed or removed), which strikes its note.
void finished(const QString &part, bool gone);
// Strikes the note of a part that was removed.
void removed(const QString &part);

// Notes that the phone `serial` may keep `part` (a resumablePathBeside name) for a later push
// of the same file to the same place to go on from. A kept part is never handed out by leftOn:
// it stays, hidden, until a push takes it up or the user drops it (removed strikes the note).
void keep(const QString &serial, const QString &part);
// Whether a note says that the phone `serial` (or any phone, where empty) may keep `part`.
bool isKept(const QString &serial, const QString &part);

// Remembers, for this process, the hardware id that the phone `serial` answered.
void rememberHardwareId(const QString &serial, const QString &hardwareId);

// The noted parts on the phone `serial` (or on the phone `hardwareId`, where not empty) whose
// push has ended: run by this process and over, or by a process that is gone. Kept parts are
// not among them.
QStringList leftOn(const QString &serial, const QString &hardwareId);

// The file that holds the notes.
QString notesFile();

}  // namespace velomere::pushParts
