// The failures that services raise. A screen shows `text()`, the failure's text form.
#pragma once

#include <QString>

#include <exception>
#include <stop_token>

namespace velomere {

// A general failure; its text form is "Exception: " + message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override = default;

    const QString &message() const { return m_message; }
    virtual QString text() const;
    const char *what() const noexcept override;

protected:
    // Recomputes the cached UTF-8 form after a subclass changed what text() answers.
    void refreshWhat();

private:
    QString m_message;
    QByteArray m_what;
};

// A failure of the adb tool; its text form is "AdbException: " + message, followed by
// " (adb said: " + detail + ")" when the message is ours and adb's own words are the detail.
class AdbException : public Exception {
public:
    explicit AdbException(QString message, QString detail = {});
    const QString &detail() const { return m_detail; }
    QString text() const override;

private:
    QString m_detail;
};

// The adb tool could not be started at all (missing, or not executable). Where it was looked
// for, the message says how to get it; where the user chose it, the message names that path.
class AdbNotFoundException : public AdbException {
public:
    AdbNotFoundException();
    // The adb the user chose cannot be run: `problem` says why ("is missing"), `advice` (may be
    // empty) what to do about it.
    AdbNotFoundException(QString chosenPath, const QString &problem,
                         const QString &advice = kChosenAdvice);

    // The path the user chose; empty when adb was looked for.
    const QString &chosenPath() const { return m_chosenPath; }

    // "ADB not found: the adb you chose, <path>, <problem>.", then the advice.
    static QString chosenMessage(const QString &path, const QString &problem,
                                 const QString &advice = kChosenAdvice);

    static const QString kMessage;
    // What the window suggests for a chosen adb that cannot be run.
    static const QString kChosenAdvice;

private:
    QString m_chosenPath;
};

// A file could not be read, written, moved or listed on the computer.
class FileSystemException : public Exception {
public:
    FileSystemException(QString message, QString path);
    const QString &path() const { return m_path; }
    QString text() const override;

private:
    QString m_path;
};

// A child process could not be started.
class ProcessStartException : public Exception {
public:
    ProcessStartException(QString program, QString reason);
    QString text() const override;
    // The system's words for why it could not start ("execvp: No such file or directory").
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// A child process that did not finish within its time limit (and was stopped).
class ProcessTimeoutException : public Exception {
public:
    ProcessTimeoutException(const QString &program, int timeoutMs);
};

// The network failed underneath an HTTP exchange: refused, reset or closed connections,
// broken HTTP answers, aborted requests. Callers treat these as a lost connection.
class NetworkException : public Exception {
public:
    enum class Kind { Socket, Protocol };
    NetworkException(Kind kind, QString message);
    Kind kind() const { return m_kind; }
    QString text() const override;

private:
    Kind m_kind;
};

// Work that stopped because its stop was requested (a Cancel, leaving a page, quitting). Not
// a failure: a job that ends with it is "Cancelled". Its text form is "Cancelled".
class CancelledException : public Exception {
public:
    CancelledException();
    QString text() const override;
};

// The text form of any failure: ours answer text(), anything else its what().
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

// A failure in plain words for the screens ("The phone refused the file: permission denied"),
// with the failure's whole text form, the tool's own words included, as the detail that a
// Details action shows. Every view of a failure (the transfer bar, the Transfers panel, the
// snack bars) reads it through this one mapping.
struct PlainFailure {
    QString words;
    QString detail;
};
PlainFailure plainFailure(const QString &errorText);

// Raises CancelledException when a stop was requested: the check of every long loop. Kept
// out of the job unit, which parsers and unpackers need not link.
inline void throwIfStopped(const std::stop_token &stop) {
    if (stop.stop_requested()) throw CancelledException();
}

}  // namespace velomere
