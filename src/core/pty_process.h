// Runs a program and follows its output line by line while it runs, under a pseudo-terminal
// where the platform offers one (openpty on Linux and macOS, ConPTY on Windows) and through a
// plain pipe otherwise. Tools such as adb print their per-cent progress only to a terminal.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <memory>
#include <optional>

namespace velomere {

// Turns the bytes a program writes to a terminal into plain text lines: escape sequences (CSI,
// OSC and the other ESC forms) are removed, CR and LF both end a line, cursor movements to
// another place end the line as well, other control characters are dropped, and each line is
// decoded as UTF-8 with invalid bytes replaced. Empty lines are dropped. Keeps its state
// between chunks, so a sequence or a character may be split anywhere.
class TerminalLineSplitter {
public:
    // The lines completed by `bytes`.
    QStringList feed(QByteArrayView bytes);
    // The unterminated rest, if any, as a last line.
    std::optional<QString> finish();

private:
    enum class State { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };
    void endLine(QStringList &lines);
    void finishCsi(char final, QStringList &lines);

    State m_state = State::Text;
    QByteArray m_line;
    QByteArray m_parameters;
};

// The Windows command line that hands each argument to the program unchanged, by the rules of
// CommandLineToArgvW and the C runtime.
QString windowsCommandLine(const QString &program, const QStringList &arguments);

class PtyBackend;

// A child process whose output arrives as lines in a queue. The owner reads the queue, awaiting
// nextEvent() between reads; lines are kept until taken. Standard output and standard error
// arrive merged under a terminal and as two separately split streams through a pipe.
//
// Release it with release() (or hold it in a Handle): the child is then left to run to its end,
// its further output is read and dropped so that it never stalls on a full terminal, and the
// object deletes itself once the child has exited. Deleting the object directly ends the child.
class PtyProcess : public QObject {
    Q_OBJECT
public:
    enum class Channel { Terminal, Pipe };

    explicit PtyProcess(QObject *parent = nullptr);
    ~PtyProcess() override;

    // Which channel to try first; Pipe skips the terminal (the fallback, chosen by hand).
    void setPreferredChannel(Channel channel) { m_preferred = channel; }

    // Starts the program (a bare name is looked up in the executable search path). Whether it
    // started is known later: a failure shows as startError().
    void start(const QString &program, const QStringList &arguments);

    // Whether the child's output is a terminal (known right after start()).
    bool usesTerminal() const { return m_usesTerminal; }

    bool hasLine() const { return !m_lines.isEmpty(); }
    QString takeLine() { return m_lines.takeFirst(); }
    bool hasExited() const { return m_exitCode.has_value(); }
    // The exit code; -1 when the child was ended by a signal.
    int exitCode() const { return m_exitCode.value_or(-1); }
    // Why the program could not be started, once that is known.
    const std::optional<QString> &startError() const { return m_startError; }

    // Completes when a line is waiting, the child has exited, or it failed to start. One
    // coroutine at a time may wait; releasing the process forgets the waiter.
    auto nextEvent() {
        struct Awaiter {
            PtyProcess *process;
            bool await_ready() const noexcept { return process->hasEvent(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept {
                process->m_waiter = waiter;
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    // Ends the child at once, with whatever it started in its process group; its exit follows
    // as an event, as any exit does.
    void kill();

    // The owner is done with the process; see the class comment.
    void release();

    struct Releaser {
        void operator()(PtyProcess *process) const { process->release(); }
    };
    using Handle = std::unique_ptr<PtyProcess, Releaser>;

Q_SIGNALS:
    // Emitted after each new line, the exit, or a failure to start.
    void eventReady();

private:
    friend class PtyBackend;
    bool hasEvent() const { return hasLine() || hasExited() || m_startError.has_value(); }

    // Called by the backend, on this object's thread.
    void receive(int stream, QByteArrayView bytes);
    void failStart(const QString &reason);
    void exit(int exitCode);

    void appendLines(const QStringList &lines);
    void notify();

    Channel m_preferred = Channel::Terminal;
    std::unique_ptr<PtyBackend> m_backend;
    TerminalLineSplitter m_splitters[2];
    QStringList m_lines;
    std::optional<int> m_exitCode;
    std::optional<QString> m_startError;
    std::coroutine_handle<> m_waiter;
    bool m_usesTerminal = false;
    bool m_released = false;
};

// How a PtyProcess talks to the operating system. Implementations call back into the owner on
// its thread: bytes (stream 0 is the terminal or standard output, 1 standard error), a failed
// start, the exit. The exit is reported only after all output has been reported.
class PtyBackend {
public:
    explicit PtyBackend(PtyProcess *owner) : m_owner(owner) {}
    virtual ~PtyBackend() = default;
    // Starts the program; false when no pseudo-terminal can be had, so that the owner falls
    // back to a pipe. A program that cannot be started is reported through failStart().
    virtual bool start(const QString &program, const QStringList &arguments) = 0;
    // Ends a running child and its process group; nothing once it has exited.
    virtual void kill() = 0;

    // The terminal backend of this platform, and the pipe backend of every platform.
    static std::unique_ptr<PtyBackend> terminal(PtyProcess *owner);
    static std::unique_ptr<PtyBackend> pipe(PtyProcess *owner);

protected:
    void receive(int stream, QByteArrayView bytes) { m_owner->receive(stream, bytes); }
    void failStart(const QString &reason) { m_owner->failStart(reason); }
    void exit(int exitCode) { m_owner->exit(exitCode); }
    PtyProcess *owner() const { return m_owner; }

private:
    PtyProcess *m_owner;
};

}  // namespace velomere
