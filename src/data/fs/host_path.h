// Path text rules of the computer (Windows or POSIX) and of the phone (always POSIX), as pure
// functions of the text, so that both rule sets behave the same on every build machine.
// The functions live in their own namespace: a QObject's parent() would hide a free parent().
#pragma once

#include <QList>
#include <QString>

namespace velomere {

enum class PathRules { Windows, Posix };

// The rules of the computer this build runs on.
PathRules hostRules();

namespace paths {

// One label of a breadcrumb and the full path it stands for.
struct Segment {
    QString name;
    QString path;
    bool operator==(const Segment &) const = default;
};

// The root at the start of `path` ("/", "C:\", "\\server\share\"), or empty for a relative path.
// On Windows the root keeps the separators as written.
QString rootOf(const QString &path, PathRules rules);
bool isAbsolute(const QString &path, PathRules rules);

// `b` appended to `a` with one separator between them. An absolute `b` replaces `a`; on Windows
// a `b` that starts with a separator keeps the drive of `a`. Under Windows rules every separator
// of the result is "\", as the panes show paths, also where a part came in Qt's "/" form.
QString join(const QString &a, const QString &b, PathRules rules);

// The folder holding `path`, after trailing separators are dropped. A root is its own parent;
// a single relative name has "." as its parent.
QString parent(const QString &path, PathRules rules);

// The last component of `path`, after trailing separators are dropped; a root is its own name.
QString baseName(const QString &path, PathRules rules);

// `path` with repeated separators collapsed, "." and ".." resolved as text, no trailing
// separator except on a root, and on Windows "\" as the only separator. Empty gives ".".
QString normalize(const QString &path, PathRules rules);

// Whether `child` is `parentPath` itself or lies below it, compared after normalising; on
// Windows letter case is ignored.
bool isSameOrInside(const QString &child, const QString &parentPath, PathRules rules);

// The breadcrumb of `path`: the root first ("/" or "C:\"), then every folder below it, each with
// the full path it stands for.
QList<Segment> segments(const QString &path, PathRules rules);

// Whether a name that came from a phone or a companion can stand for one item directly inside a
// computer folder: not empty, "." or "..", holding no "/", "\\" or NUL, not starting with a
// drive letter ("C:"), and under Windows rules holding no ":" at all (a stream name there).
bool isSafePeerName(const QString &name, PathRules rules);

// `dir` joined with a name that came from a phone or a companion, the one way such a name becomes
// a computer path. Raises FileSystemException when the name is unsafe or the result would not lie
// directly inside `dir`.
QString peerChildPath(const QString &dir, const QString &name, PathRules rules);

// The phone side always uses POSIX rules.
inline QString posixJoin(const QString &a, const QString &b) {
    return join(a, b, PathRules::Posix);
}
inline QString posixParent(const QString &path) {
    return parent(path, PathRules::Posix);
}
inline QString posixBaseName(const QString &path) {
    return baseName(path, PathRules::Posix);
}

}  // namespace paths
}  // namespace velomere
