// The pseudo-terminal backend of Linux and macOS: openpty, fork and exec, the terminal side
// read through a socket notifier, the exit found by waitpid without blocking.
#ifndef _WIN32

#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include "core/platform.h"
#include "core/pty_process.h"

extern char **environ;

namespace velomere {
namespace {

// While the terminal is open the child is looked after now and then (a grandchild may hold
// the terminal after the child exited); once the terminal reports its end, the exit follows
// within moments.
constexpr int kRunningPollMs = 100;
constexpr int kClosingPollMs = 5;
// After a read the terminal is left alone this long, so that a chatty child is read in a few
// pieces rather than with a wake-up for every line: adb writes a progress line for each 64 KiB
// it copies, and each wake-up costs CPU time that the copy itself needs.
constexpr int kReadPauseMs = 5;
// What the terminal's line discipline holds for the reader. A read that took this much may
// have left the child waiting to write more, so the next read follows at once.
constexpr qsizetype kTerminalBufferBytes = 4096;

void setCloseOnExec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// A list of C strings for exec, built before fork (the child may not allocate).
class CStrings {
public:
    void append(QByteArray text) { m_storage.push_back(std::move(text)); }
    char **pointers() {
        m_pointers.clear();
        for (QByteArray &text : m_storage) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

// Our environment, with a terminal type the child will treat as a real terminal: adb, for
// one, prints progress only when TERM is set and not "dumb".
CStrings childEnvironment() {
    CStrings environment;
    bool hasTerm = false;
    for (char **entry = environ; entry && *entry; ++entry) {
        QByteArray text(*entry);
        if (text.startsWith("TERM=")) {
            if (text == "TERM=" || text == "TERM=dumb") continue;
            hasTerm = true;
        }
        environment.append(std::move(text));
    }
    if (!hasTerm) environment.append(QByteArrayLiteral("TERM=xterm"));
    return environment;
}

class UnixPtyBackend final : public PtyBackend {
public:
    using PtyBackend::PtyBackend;

    ~UnixPtyBackend() override {
        // Closing the terminal hangs up a child that still runs; an exited one is reaped.
        if (m_pid > 0 && !m_reaped) ::waitpid(m_pid, nullptr, WNOHANG);
        stopNotifier(m_readNotifier);
        stopNotifier(m_statusNotifier);
        delete m_poll;
        delete m_readPause;
        closeFd(m_master);
        closeFd(m_status);
    }

    bool start(const QString &program, const QStringList &arguments) override {
        const QString path =
            program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
        int master = -1;
        int slave = -1;
        // No window size: a child that fits its lines to the width then leaves them whole.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        setCloseOnExec(master);
        setCloseOnExec(slave);
        m_master = master;
        if (path.isEmpty()) {
            ::close(slave);
            reportStartFailure(QString::fromLocal8Bit(std::strerror(ENOENT)));
            return true;
        }

        CStrings argv;
        argv.append(QFile::encodeName(path));
        for (const QString &argument : arguments) argv.append(argument.toLocal8Bit());
        CStrings envp = childEnvironment();
        const QByteArray file = QFile::encodeName(path);
        char **argvPointers = argv.pointers();
        char **envPointers = envp.pointers();

        // The child reports a failed exec on this pipe; a successful exec closes it.
        int status[2];
        if (::pipe(status) != 0) {
            ::close(slave);
            reportStartFailure(QString::fromLocal8Bit(std::strerror(errno)));
            return true;
        }
        setCloseOnExec(status[0]);
        setCloseOnExec(status[1]);

        const pid_t pid = ::fork();
        if (pid == 0) runChild(slave, status[1], file.constData(), argvPointers, envPointers);
        const int forkError = errno;
        ::close(slave);
        ::close(status[1]);
        if (pid < 0) {
            ::close(status[0]);
            reportStartFailure(QString::fromLocal8Bit(std::strerror(forkError)));
            return true;
        }
        m_pid = pid;
        m_status = status[0];
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

        m_statusNotifier = new QSocketNotifier(m_status, QSocketNotifier::Read, owner());
        QObject::connect(m_statusNotifier, &QSocketNotifier::activated, owner(),
                         [this] { readStatus(); });
        m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, owner());
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, owner(),
                         [this] { readTerminal(); });
        m_poll = new QTimer(owner());
        QObject::connect(m_poll, &QTimer::timeout, owner(), [this] { checkChild(); });
        m_poll->start(kRunningPollMs);
        m_readPause = new QTimer(owner());
        m_readPause->setSingleShot(true);
        QObject::connect(m_readPause, &QTimer::timeout, owner(), [this] {
            if (m_readNotifier) m_readNotifier->setEnabled(true);
        });
        return true;
    }

    void kill() override {
        // The child leads a session (and so a process group) of its own.
        if (m_pid > 0 && !m_reaped) platform::killProcessTree(m_pid);
    }

private:
    [[noreturn]] static void runChild(int slave, int statusFd, const char *file, char **argv,
                                      char **envp) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &byDefault, nullptr);
        ::execve(file, argv, envp);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(statusFd, &error, sizeof error);
        ::_exit(127);
    }

    void reportStartFailure(const QString &reason) {
        QMetaObject::invokeMethod(
            owner(), [this, reason] { failStart(reason); }, Qt::QueuedConnection);
    }

    // Deleted later: it may be the sender of the signal being handled.
    static void stopNotifier(QSocketNotifier *&notifier) {
        if (!notifier) return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }

    static void closeFd(int &fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void readStatus() {
        int error = 0;
        ssize_t n;
        do {
            n = ::read(m_status, &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        stopNotifier(m_statusNotifier);
        closeFd(m_status);
        if (n != ssize_t(sizeof error)) return;  // the exec went through
        // The child exits at once; it is reaped by the poll, quietly.
        m_failedToStart = true;
        stopNotifier(m_readNotifier);
        if (!m_reaped) m_poll->start(kClosingPollMs);
        failStart(QString::fromLocal8Bit(std::strerror(error)));
    }

    // Reads what is there, adding its size to `taken`; false once the terminal has no writer
    // left (EOF, or EIO on Linux).
    bool drain(qsizetype *taken = nullptr) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                if (taken) *taken += n;
                receive(0, QByteArrayView(buffer, n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
    }

    void readTerminal() {
        if (m_master < 0) return;
        qsizetype taken = 0;
        if (drain(&taken)) {
            if (taken < kTerminalBufferBytes) {
                m_readNotifier->setEnabled(false);
                m_readPause->start(kReadPauseMs);
            }
            return;
        }
        stopNotifier(m_readNotifier);
        m_poll->start(kClosingPollMs);
        checkChild();
    }

    void checkChild() {
        if (m_reaped) return;
        int status = 0;
        const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == 0) return;
        m_reaped = true;
        m_poll->stop();
        // The child is gone, so its report on the exec is complete: read it before taking the
        // end for an exit.
        if (m_status >= 0) readStatus();
        if (m_failedToStart) return;
        // What the child wrote before it ended is still read; whatever comes after (from a
        // grandchild that kept the terminal) is not followed.
        if (m_readNotifier) {
            stopNotifier(m_readNotifier);
            drain();
        }
        closeFd(m_master);
        const bool exited = result == m_pid && WIFEXITED(status);
        exit(exited ? WEXITSTATUS(status) : -1);
    }

    int m_master = -1;
    int m_status = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    bool m_failedToStart = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_statusNotifier = nullptr;
    QTimer *m_poll = nullptr;
    QTimer *m_readPause = nullptr;
};

}  // namespace

std::unique_ptr<PtyBackend> PtyBackend::terminal(PtyProcess *owner) {
    return std::make_unique<UnixPtyBackend>(owner);
}

}  // namespace velomere

#endif  // !_WIN32
