/*
 * Bytes go into a temporary file in the target's own folder, and commit() renames it over the
 * target. The name held by m_file carries the state: empty means nothing has been created, and a
 * name on a closed file means it waits for commit(). Both write() and commit() reach open(), so
 * whichever comes first creates the file.
 */
#include "core/replacing_file.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>

#include "core/errors.h"
#include "core/platform.h"

namespace velomere {

ReplacingFile::ReplacingFile(QString target) : m_target(std::move(target)) {}

ReplacingFile::~ReplacingFile() {
    if (m_committed || m_file.fileName().isEmpty()) return;
    m_file.close();
    m_file.remove();
}

void ReplacingFile::open() {
    // A set name also covers a file that finishWriting() has closed, so it is not created twice.
    if (!m_file.fileName().isEmpty()) return;
    const QString dir = QFileInfo(m_target).absolutePath();
    // A short name of its own: the target's name may already be as long as names can be.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_file.setFileName(
            QStringLiteral("%1/.velomere-%2.part")
                .arg(dir)
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        // NewOnly fails on a name already taken, so no other file is overwritten. Unbuffered
        // passes each write straight to the system, so a full disk shows in write().
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return;
        // Only a taken name is worth another try; a missing folder would fail the same way each
        // time.
        if (m_file.error() != QFileDevice::OpenError || !m_file.exists()) break;
    }
    const QString reason = m_file.errorString();
    // With the name cleared, the destructor has nothing to remove and a later open() starts
    // afresh.
    m_file.setFileName(QString());
    throw FileSystemException(QStringLiteral("Cannot create file (%1)").arg(reason), m_target);
}

void writeFully(QFile &file, const char *data, qint64 size, const QString &shownPath) {
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            throw FileSystemException(
                QStringLiteral("Cannot write to file (%1)").arg(file.errorString()), shownPath);
        data += n;
        size -= n;
    }
}

void ReplacingFile::write(const char *data, qint64 size) {
    open();
    writeFully(m_file, data, size, m_target);
}

void ReplacingFile::finishWriting() {
    open();
    if (!m_file.isOpen()) return;
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        throw FileSystemException(
            QStringLiteral("Cannot write to file (%1)").arg(m_file.errorString()), m_target);
}

void ReplacingFile::commit() {
    finishWriting();
    // Set on the finished file before it takes the target's place, so that no reader ever sees
    // the target with the time of writing.
    if (m_modified) setModifiedTime(m_file.fileName(), *m_modified);
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(m_file.fileName().toStdU16String()),
                            std::filesystem::path(m_target.toStdU16String()), error);
    // m_committed is still false here, so the destructor removes the temporary file.
    if (error)
        throw FileSystemException(
            QStringLiteral("Cannot replace file (%1)").arg(QString::fromStdString(error.message())),
            m_target);
    m_committed = true;
}

void setModifiedTime(const QString &path, const QDateTime &time) {
    if (!time.isValid() || time.date().year() < 1900 || time.date().year() >= 2400) return;
    if (const auto refused = platform::setModificationTime(path, time.toMSecsSinceEpoch()))
        throw FileSystemException(
            QStringLiteral("Cannot set the modification time (%1)").arg(*refused), path);
}

}  // namespace velomere
