// Writes a file under a temporary name next to its target and puts it in the target's place
// only when it is complete, so that a failed write never leaves a cut-off file behind or
// destroys the file it was meant to replace. Usable on any thread.
#pragma once

#include <QFile>
#include <QString>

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
    // Closes the file and moves it over the target (an existing file is replaced; an
    // unopened file becomes an empty target). Raises FileSystemException.
    void commit();

private:
    QString m_target;
    QFile m_file;
    bool m_committed = false;
};

}  // namespace velomere
