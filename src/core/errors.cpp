/*
 * Builds the text of each failure and turns such a text into plain words for the screens. A
 * failure keeps its parts in fields, text() joins them behind a prefix, and what() serves a stored
 * UTF-8 copy of that. plainFailure() works the other way, from the text alone: it strips the
 * prefix and adb's framing, then looks the remaining reason up by its wording. A changed prefix or
 * message form therefore has to match the patterns there.
 */
#include "core/errors.h"

#include <QRegularExpression>

namespace velomere {

Exception::Exception(QString message) : m_message(std::move(message)) {
    // During this constructor text() is still Exception's own, whatever class is being built. A
    // subclass that overrides text() therefore calls refreshWhat() again once its fields are set,
    // or what() would keep the base wording.
    refreshWhat();
}

QString Exception::text() const {
    return QStringLiteral("Exception: ") + m_message;
}

const char *Exception::what() const noexcept {
    // The pointer is into m_what, so it lasts only as long as this object and until the next
    // refreshWhat().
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

// The base is built first and reads chosenPath before the path is moved into the field.
AdbNotFoundException::AdbNotFoundException(QString chosenPath, const QString &problem,
                                           const QString &advice)
    : AdbException(chosenMessage(chosenPath, problem, advice)),
      m_chosenPath(std::move(chosenPath)) {}

QString AdbNotFoundException::chosenMessage(const QString &path, const QString &problem,
                                            const QString &advice) {
    // Both values go in with one arg() call, so a "%2" inside the path is left as it is.
    QString text = QStringLiteral("ADB not found: the adb you chose, %1, %2.").arg(path, problem);
    if (!advice.isEmpty()) text += QLatin1Char(' ') + advice;
    return text;
}

// Division by 1000.0 keeps fractions: 1500 ms reads as 1.5 s.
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
    // The prefix is not the class name, but it still ends in "Exception: ", which plainFailure()
    // strips.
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
        // The pointer must hold an exception: rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace {

QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// What a tool's reason for a failed copy means to the user; empty where it has no plainer
// words than its own. "remote" in adb's words is the phone's side.
QString reasonInWords(const QString &reason) {
    const QString lower = reason.toLower();
    // Tested only at the start, so the caller has to remove adb's framing first; without the word
    // the computer's side is named.
    const bool phone = lower.startsWith(QLatin1String("remote"));
    if (lower.contains(QLatin1String("no space left on device")))
        return phone ? QStringLiteral("The phone's storage is full")
                     : QStringLiteral("The computer's disk is full");
    if (lower.contains(QLatin1String("read-only file system")))
        return phone ? QStringLiteral("The phone refused the file: its storage is read-only")
                     : QStringLiteral("The folder is read-only");
    if (lower.contains(QLatin1String("permission denied")))
        return phone ? QStringLiteral("The phone refused the file: permission denied")
                     : QStringLiteral("Access was refused: permission denied");
    if (lower.contains(QLatin1String("no such file or directory")))
        return QStringLiteral("The item is no longer there");
    if (lower.contains(QLatin1String("device offline")))
        return QStringLiteral("The phone went offline");
    // adb puts the serial between the two words, as in "device 'X' not found", hence the separate
    // tests.
    if (lower.contains(QLatin1String("no devices/emulators found")) ||
        (lower.contains(QLatin1String("device")) && lower.contains(QLatin1String("not found"))))
        return QStringLiteral("The phone is not connected");
    if (lower.contains(QLatin1String("connection reset")) ||
        lower.contains(QLatin1String("protocol fault")))
        return QStringLiteral("The connection to the phone was lost");
    return {};
}

}  // namespace

PlainFailure plainFailure(const QString &errorText) {
    static const QRegularExpression kind(QStringLiteral("^\\w*Exception: "));
    // Greedy, so the reason starts after the last "': ": "failed to copy 'a' to 'b': remote
    // Permission denied" gives "remote Permission denied", read as the phone's refusal.
    static const QRegularExpression copy(QStringLiteral("^failed to \\w+ .*': (.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QString message = errorText.trimmed();
    message.remove(kind);
    // Where our own words stand for the tool's, they are the plain ones.
    const qsizetype said = message.indexOf(QLatin1String(" (adb said: "));
    if (said > 0) return {capitalised(message.left(said)), errorText};
    // Twelve is the length of that prefix; it has to go before the copy pattern is tried, which is
    // anchored at the start.
    if (message.startsWith(QLatin1String("adb: error: "))) message.remove(0, 12);
    QString reason = message;
    if (const QRegularExpressionMatch m = copy.match(message); m.hasMatch())
        reason = m.captured(1).trimmed();
    const QString words = reasonInWords(reason);
    return {words.isEmpty() ? capitalised(reason) : words, errorText};
}

}  // namespace velomere
