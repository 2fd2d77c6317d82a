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

    // Creates the temporary file. Raises FileSystemException.
    void open();
    // Appends bytes; opens the file first when needed. Raises FileSystemException.
    void write(const char *data, qint64 size);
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

// Gives the file or folder at `path` the modification time `time`. A time the file system
// cannot hold (before 1900 or after 2400, or invalid) leaves the item's time as it is: such a
// time comes only from a clock that was wrong. Raises FileSystemException when the file system
// refuses it.
void setModifiedTime(const QString &path, const QDateTime &time);

}  // namespace velomere
