// The stand-in adb's phone storage: a folder on the computer that stands for "/sdcard" and
// "/storage/emulated/0", answering the file commands the app runs on the phone and the copies
// of push and pull, in the forms the real phone and the real tool print.
#pragma once

#include <QString>
#include <QStringList>

namespace standin {

struct TransferOptions {
    bool fail = false;    // end the copy half-way with an error and exit code 1
    int stepDelayMs = 0;  // pause after each copied piece, to make progress visible
    // What the failing copy says after "failed to copy 'from' to 'to': ".
    QString failReason = QStringLiteral("remote write failed: No space left on device");
};

// One simple command of a shell line and the operator before it ("", ";", "&&" or "||").
struct ListItem {
    QString joiner;
    QString command;
};

class PhoneStorage {
public:
    explicit PhoneStorage(QString root) : m_root(std::move(root)) {}

    // Runs the command line that `adb shell` hands to the phone's shell: the words joined by
    // single spaces, split again by a real POSIX shell. Returns the exit code, or -1 when a
    // command is none of the file commands, tests (`[ -e P ]`, `[ -L P ]`) or `exit N`.
    int shell(const QStringList &words);

    int push(const QString &localPath, const QString &phoneFolder, const TransferOptions &options);
    int pull(const QString &phonePath, const QString &localFolder, const TransferOptions &options);

private:
    // The computer path of a phone path, or empty when it lies outside the storage.
    QString hostPath(const QString &phonePath) const;

    // `lastStatus` is what "$?" stands for in it.
    int simpleCommand(const QString &line, bool &exits, int lastStatus);
    int testPath(const QString &test, const QString &phonePath);
    // `escaped`: names as `ls -b` writes them.
    int listLong(const QString &phonePath, bool escaped);
    int listNames(const QString &phonePath, bool escaped);
    int statSize(const QString &phonePath);
    // The first `bytes` bytes of a file, as they are.
    int head(const QString &phonePath, qint64 bytes);
    // `find -H P -type f -exec stat -c '%s %n' {} +`: "SIZE PATH" for each file at or below P.
    int fileSizes(const QString &phonePath);
    int makeFolder(const QString &phonePath);
    int moveItem(const QString &from, const QString &to);
    int removeItem(const QString &phonePath);

    QString m_root;
};

}  // namespace standin
