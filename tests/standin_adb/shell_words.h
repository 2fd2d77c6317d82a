// How the phone's POSIX shell splits one simple command into words, for the stand-in adb on
// every platform (Windows has no /bin/sh to ask). It takes what the shell takes literally:
// blanks between words, single quotes, double quotes with their four backslash escapes, a
// backslash outside quotes, and redirections (dropped with their target, as the shell applies
// them before the command runs), and `$?`, the status of the command before (`lastStatus`).
// Whatever else the shell would expand or run (a `$`, a backquote,
// an unquoted glob character, a pipe, a subshell) is refused with the reason: in a test, a
// quoting fault then shows as an error instead of as a command that really runs.
#pragma once

#include <QString>
#include <QStringList>

namespace standin {

struct ShellWords {
    QStringList words;
    QString error;  // empty when the command was split
};

ShellWords splitShellWords(const QString &command, int lastStatus = 0);

}  // namespace standin
