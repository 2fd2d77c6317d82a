// Writes a file under a temporary name next to its target and puts it in the target's place
// only when it is complete, so that a failed write never leaves a cut-off file behind or
// destroys the file it was meant to replace. Usable on any thread.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <optional>

namespace velomere {

class ReplacingFile {
public:
    explicit ReplacingFile(QString target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    const QString &target() const { return m_target; }
    bool isOpen() const { return m_file.isOpen(); }
    // The temporary file, while there is one.
    QString partPath() const { return m_file.fileName(); }

    // Creates the temporary file. Raises FileSystemException.
    void open();
    // Appends bytes; opens the file first when needed. Raises FileSystemException with the
    // system's reason (a full disk says so).
    void write(const char *data, qint64 size);
    // Closes the temporary file, which keeps waiting for commit() (so that many can wait
    // without holding a file handle each). Raises FileSystemException.
    void finishWriting();
    // The modification time the file gets when it is committed (none: the time of writing).
    void setModified(std::optional<QDateTime> time) { m_modified = std::move(time); }
    // Closes the file and moves it over the target (an existing file is replaced; an
    // unopened file becomes an empty target). Raises FileSystemException.
    void commit();

private:
    QString m_target;
    QFile m_file;
    bool m_committed = false;
    std::optional<QDateTime> m_modified;
};

// Writes all of `data` to `file` or raises FileSystemException for `shownPath` with the
// system's reason: a write cut short (a full disk takes what fits and says nothing) is tried
// again for the rest, which then fails with the reason.
void writeFully(QFile &file, const char *data, qint64 size, const QString &shownPath);

// Gives the file or folder at `path` the modification time `time`. A time the file system
// cannot hold (before 1900 or after 2400, or invalid) leaves the item's time as it is: such a
// time comes only from a clock that was wrong. Raises FileSystemException when the file system
// refuses it.
void setModifiedTime(const QString &path, const QDateTime &time);

}  // namespace velomere
