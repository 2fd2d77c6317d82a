// Conversions between the app's path text and the standard library's file-system paths, and the
// file-system failure made from a standard error code.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <filesystem>
#include <system_error>

#include "core/errors.h"

namespace velomere {

inline std::filesystem::path toNativePath(const QString &path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// With the one separator the computer side shows ("\" on Windows, whatever the path was
// built from).
inline QString fromNativePath(const std::filesystem::path &path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native()).replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// "What failed (the system's reason)" for `path`.
inline FileSystemException fileSystemError(const QString &what, const std::error_code &error,
                                           const QString &path) {
    return FileSystemException(
        QStringLiteral("%1 (%2)").arg(what, QString::fromLocal8Bit(error.message())), path);
}

}  // namespace velomere
