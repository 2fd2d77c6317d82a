/*
 * Cuts, joins and compares paths purely as text, under rules the caller passes in, so nothing here
 * asks the disk whether an item exists. rootOf is the base of the rest: splitting functions take
 * the root off first and search for separators only in what remains, so a drive or share name is
 * never cut in two. normalize brings different spellings of a path to one form, which
 * isSameOrInside, segments and peerChildPath need before they compare or split. Names from the
 * phone pass through isSafePeerName and then peerChildPath, which checks the joined result once
 * more.
 */
#include "data/fs/host_path.h"

#include <QStringList>

#include "core/errors.h"
#include "core/platform.h"

namespace velomere {

PathRules hostRules() {
    return platform::current() == platform::Os::Windows ? PathRules::Windows : PathRules::Posix;
}

namespace paths {
namespace {

// Under POSIX rules a backslash is an ordinary character of a name, so "a\b" is one component
// there and two under Windows rules.
bool isSeparator(QChar c, PathRules rules) {
    return c == QLatin1Char('/') || (rules == PathRules::Windows && c == QLatin1Char('\\'));
}

QChar separator(PathRules rules) {
    return rules == PathRules::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool isDriveLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// The part of a Windows root before its trailing separator: "C:" or "\\server\share".
QString driveOf(const QString &root, PathRules rules) {
    QString drive = root;
    while (!drive.isEmpty() && isSeparator(drive.back(), rules)) drive.chop(1);
    return drive;
}

// `text` without the separators at its end.
QString chopSeparators(QString text, PathRules rules) {
    while (!text.isEmpty() && isSeparator(text.back(), rules)) text.chop(1);
    return text;
}

}  // namespace

QString rootOf(const QString &path, PathRules rules) {
    if (path.isEmpty()) return {};
    if (rules == PathRules::Posix)
        return path.front() == QLatin1Char('/') ? QStringLiteral("/") : QString();

    if (path.size() >= 2 && isSeparator(path[0], rules) && isSeparator(path[1], rules)) {
        // UNC: \\server\share\ is the root.
        qsizetype i = 2;
        // Steps over the server, then the share. The separator between them is skipped inside the
        // loop and the one after the share below it, so "\\srv\share\x" gives "\\srv\share\",
        // while "\\srv\share" is returned whole.
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !isSeparator(path[i], rules)) ++i;
            if (i < path.size() && part == 0) ++i;
        }
        if (i < path.size()) ++i;
        return path.left(i);
    }
    // "C:\x" has the root "C:\", but "C:x" only "C:", since it is relative to the current folder
    // of that drive.
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == QLatin1Char(':'))
        return path.size() >= 3 && isSeparator(path[2], rules) ? path.left(3) : path.left(2);
    if (isSeparator(path[0], rules)) return path.left(1);
    return {};
}

bool isAbsolute(const QString &path, PathRules rules) {
    const QString root = rootOf(path, rules);
    if (rules == PathRules::Posix) return !root.isEmpty();
    // "\x" lacks a drive and "C:x" a folder, so neither stands on its own.
    return root.size() >= 3 && isSeparator(root.back(), rules);
}

QString join(const QString &a, const QString &b, PathRules rules) {
    // Qt names Windows paths with "/", the system and the panes with "\": the joined path takes
    // the one separator of its rules, whatever its parts were written with.
    const auto native = [rules](QString text) {
        if (rules == PathRules::Windows) text.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return text;
    };
    if (b.isEmpty()) return native(a);
    if (a.isEmpty()) return native(b);
    const QString rootB = rootOf(b, rules);
    if (!rootB.isEmpty()) {
        // A Windows path that starts with one separator belongs to the drive of `a`.
        if (rules == PathRules::Windows && rootB.size() == 1)
            return native(driveOf(rootOf(a, rules), rules) + b);
        return native(b);
    }
    // A lone "C:" gets no separator: "C:" and "x" give "C:x", because "C:\x" would name a
    // different place.
    const bool bare =
        isSeparator(a.back(), rules) ||
        (rules == PathRules::Windows && a.size() == 2 && a.back() == QLatin1Char(':'));
    return native(bare ? a + b : a + separator(rules) + b);
}

QString parent(const QString &path, PathRules rules) {
    const QString root = rootOf(path, rules);
    const QString rest = chopSeparators(path.mid(root.size()), rules);
    const QString none = root.isEmpty() ? QStringLiteral(".") : root;
    qsizetype cut = rest.size() - 1;
    while (cut >= 0 && !isSeparator(rest[cut], rules)) --cut;
    if (cut < 0) return none;
    // Repeated separators can stand before the last name: "/a//b" leaves "a/" here, which must
    // become "a" to give "/a".
    const QString folder = chopSeparators(rest.left(cut), rules);
    return folder.isEmpty() ? none : root + folder;
}

QString baseName(const QString &path, PathRules rules) {
    const QString root = rootOf(path, rules);
    const QString rest = chopSeparators(path.mid(root.size()), rules);
    if (rest.isEmpty()) return root;
    qsizetype cut = rest.size() - 1;
    while (cut >= 0 && !isSeparator(rest[cut], rules)) --cut;
    return rest.mid(cut + 1);
}

QString normalize(const QString &path, PathRules rules) {
    QString text = path;
    if (rules == PathRules::Windows) text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString root = rootOf(text, rules);
    const QString rest = text.mid(root.size());
    // A UNC root always ends with its separator once normalised.
    if (rules == PathRules::Windows && root.startsWith(QLatin1String("\\\\")) &&
        !root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('\\');

    QStringList kept;
    qsizetype start = 0;
    // The bound includes rest.size(), so the last pass may see an empty part, which is skipped.
    // `start` moves on before any `continue`, or the loop would not end.
    while (start <= rest.size()) {
        qsizetype end = start;
        while (end < rest.size() && !isSeparator(rest[end], rules)) ++end;
        const QString part = rest.mid(start, end - start);
        start = end + 1;
        if (part.isEmpty() || part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // A ".." removes the name before it, but not an earlier "..", which has nothing left
            // to cancel. Without a root, "a/../../b" becomes "../b"; under "/" the surplus ".." is
            // dropped and the result is "/b".
            if (!kept.isEmpty() && kept.back() != QLatin1String("..")) {
                kept.removeLast();
                continue;
            }
            if (!root.isEmpty()) continue;  // nothing lies above a root
        }
        kept.append(part);
    }
    const QString body = kept.join(separator(rules));
    if (root.isEmpty()) return body.isEmpty() ? QStringLiteral(".") : body;
    return join(root, body, rules);
}

bool isSameOrInside(const QString &child, const QString &parentPath, PathRules rules) {
    QString c = normalize(child, rules);
    QString p = normalize(parentPath, rules);
    if (rules == PathRules::Windows) {
        c = c.toCaseFolded();
        p = p.toCaseFolded();
    }
    if (c == p) return true;
    // The added separator keeps "/a/bc" from counting as inside "/a/b". A root such as "/" already
    // ends with one, and a second would match nothing. normalize never returns an empty text, so
    // back() has a character to read.
    if (!isSeparator(p.back(), rules)) p += separator(rules);
    return c.startsWith(p);
}

QList<Segment> segments(const QString &path, PathRules rules) {
    const QString normal = normalize(path, rules);
    const QString root = rootOf(normal, rules);
    QList<Segment> result;
    QString current = root;
    if (!root.isEmpty()) result.append({root, root});
    for (const QString &part :
         normal.mid(root.size()).split(separator(rules), Qt::SkipEmptyParts)) {
        // Each path builds on the one before: "C:\a\b" gives "C:\", then "C:\a", then "C:\a\b".
        current = current.isEmpty() ? part : join(current, part, rules);
        result.append({part, current});
    }
    return result;
}

bool isSafePeerName(const QString &name, PathRules rules) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        // Both separators are refused under either rule set, even where a backslash would be legal
        // in a POSIX name.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull()) return false;
        if (rules == PathRules::Windows && c == QLatin1Char(':')) return false;
    }
    return !(name.size() >= 2 && name[1] == QLatin1Char(':') && isDriveLetter(name[0]));
}

QString peerChildPath(const QString &dir, const QString &name, PathRules rules) {
    if (isSafePeerName(name, rules)) {
        const QString child = join(dir, name, rules);
        // Takes the joined path apart again: its folder must equal `dir` and its last name must be
        // `name` unchanged. Both folders are normalised first, so a `dir` written as "/sd/" still
        // matches the parent "/sd", and an empty `dir` matches ".".
        if (normalize(parent(child, rules), rules) == normalize(dir, rules) &&
            baseName(child, rules) == name)
            return child;
    }
    // Reached when either check fails. A NUL in the name is written as "\0" so that it shows in
    // the message.
    throw FileSystemException(
        QStringLiteral("Refused the name \"%1\" from the phone: it is not a plain file name")
            .arg(QString(name).replace(QChar(0), QStringLiteral("\\0"))),
        dir);
}

}  // namespace paths
}  // namespace velomere
