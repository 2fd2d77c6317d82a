#include "core/errors.h"

namespace velomere {

Exception::Exception(QString message) : m_message(std::move(message)) {
    refreshWhat();
}

QString Exception::text() const {
    return QStringLiteral("Exception: ") + m_message;
}

const char *Exception::what() const noexcept {
    return m_what.constData();
}

void Exception::refreshWhat() {
    m_what = text().toUtf8();
}

AdbException::AdbException(QString message, QString detail)
    : Exception(std::move(message)), m_detail(std::move(detail)) {
    refreshWhat();
}

QString AdbException::text() const {
    if (m_detail.isEmpty()) return QStringLiteral("AdbException: ") + message();
    return QStringLiteral("AdbException: %1 (adb said: %2)").arg(message(), m_detail);
}

const QString AdbNotFoundException::kMessage = QStringLiteral(
    "ADB not found. Open Settings \u2192 Download Platform Tools, or connect a device with USB "
    "debugging enabled.");

const QString AdbNotFoundException::kChosenAdvice =
    QStringLiteral("Clear the choice to look for adb again, or download the platform tools.");

AdbNotFoundException::AdbNotFoundException() : AdbException(kMessage) {}

AdbNotFoundException::AdbNotFoundException(QString chosenPath, const QString &problem,
                                           const QString &advice)
    : AdbException(chosenMessage(chosenPath, problem, advice)),
      m_chosenPath(std::move(chosenPath)) {}

QString AdbNotFoundException::chosenMessage(const QString &path, const QString &problem,
                                            const QString &advice) {
    QString text = QStringLiteral("ADB not found: the adb you chose, %1, %2.").arg(path, problem);
    if (!advice.isEmpty()) text += QLatin1Char(' ') + advice;
    return text;
}

ProcessTimeoutException::ProcessTimeoutException(const QString &program, int timeoutMs)
    : Exception(QStringLiteral("%1 did not answer within %2 s")
                    .arg(program)
                    .arg(double(timeoutMs) / 1000.0)) {}

FileSystemException::FileSystemException(QString message, QString path)
    : Exception(std::move(message)), m_path(std::move(path)) {
    refreshWhat();
}

QString FileSystemException::text() const {
    if (m_path.isEmpty()) return QStringLiteral("FileSystemException: ") + message();
    return QStringLiteral("FileSystemException: %1, path = '%2'").arg(message(), m_path);
}

ProcessStartException::ProcessStartException(QString program, QString reason)
    : Exception(QStringLiteral("Could not start \"%1\": %2").arg(program, reason)),
      m_reason(std::move(reason)) {
    refreshWhat();
}

QString ProcessStartException::text() const {
    return QStringLiteral("ProcessException: ") + message();
}

NetworkException::NetworkException(Kind kind, QString message)
    : Exception(std::move(message)), m_kind(kind) {
    refreshWhat();
}

QString NetworkException::text() const {
    return (m_kind == Kind::Socket ? QStringLiteral("SocketException: ")
                                   : QStringLiteral("HttpException: ")) +
           message();
}

CancelledException::CancelledException() : Exception(QStringLiteral("Cancelled")) {
    refreshWhat();
}

QString CancelledException::text() const {
    return message();
}

QString errorText(const std::exception &error) {
    if (auto *ours = dynamic_cast<const Exception *>(&error)) return ours->text();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace velomere
