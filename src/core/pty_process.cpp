#include "core/pty_process.h"

#include "core/platform.h"

#include <QProcess>
#include <QStandardPaths>

namespace velomere {

// --- TerminalLineSplitter ---

namespace {
constexpr char kEsc = '\x1b';
constexpr char kCancel = '\x18';
constexpr char kSubstitute = '\x1a';
constexpr char kBell = '\x07';
// A cursor-forward run longer than this is cut short; terminals never need more for a line.
constexpr int kMaxCursorForward = 256;

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}
}  // namespace

void TerminalLineSplitter::endLine(QStringList &lines) {
    if (m_line.isEmpty()) return;
    lines.append(QString::fromUtf8(m_line));
    m_line.clear();
}

QStringList TerminalLineSplitter::feed(QByteArrayView bytes) {
    QStringList lines;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (m_state) {
            case State::Text:
                if (c == kEsc) {
                    m_state = State::Escape;
                } else if (isLineEnd(c)) {
                    endLine(lines);
                } else if (u >= 0x20 && u != 0x7f) {
                    m_line.append(c);
                } else if (c == '\t') {
                    m_line.append(c);
                }
                break;
            case State::Escape:
            case State::StringEscape:
                if (m_state == State::StringEscape && c == '\\') {
                    m_state = State::Text;  // the string terminator ESC "\"
                } else if (c == '[') {
                    m_state = State::Csi;
                    m_parameters.clear();
                } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                    m_state = State::String;  // OSC, DCS, SOS, PM, APC
                } else if (c == kEsc) {
                    m_state = State::Escape;
                } else if (u >= 0x20 && u <= 0x2f) {
                    m_state = State::EscapeIntermediate;
                } else {
                    if (c == 'E' || isLineEnd(c)) endLine(lines);  // NEL: next line
                    m_state = State::Text;
                }
                break;
            case State::EscapeIntermediate:
                if (u < 0x20 || u > 0x2f) m_state = State::Text;
                break;
            case State::Csi:
                if (u >= 0x30 && u <= 0x3f) {
                    m_parameters.append(c);
                } else if (u >= 0x20 && u <= 0x2f) {
                    // intermediate bytes: nothing to keep
                } else if (u >= 0x40 && u <= 0x7e) {
                    finishCsi(c, lines);
                    m_state = State::Text;
                } else if (isLineEnd(c)) {
                    endLine(lines);
                } else if (c == kEsc) {
                    m_state = State::Escape;
                } else if (u >= 0x20 || c == kCancel || c == kSubstitute) {
                    m_state = State::Text;  // not a control sequence after all
                }
                break;
            case State::String:
                // A line end also ends an unterminated string, so that a broken sequence
                // cannot swallow the lines after it.
                if (c == kBell || c == kCancel || c == kSubstitute) {
                    m_state = State::Text;
                } else if (isLineEnd(c)) {
                    endLine(lines);
                    m_state = State::Text;
                } else if (c == kEsc) {
                    m_state = State::StringEscape;
                }
                break;
        }
    }
    return lines;
}

void TerminalLineSplitter::finishCsi(char final, QStringList &lines) {
    switch (final) {
        case 'C': {
            // Cursor forward: a terminal shows blanks there (a pseudo console writes runs of
            // spaces this way).
            bool ok = false;
            int count = QByteArray(m_parameters).toInt(&ok);
            if (!ok || count < 1) count = 1;
            m_line.append(QByteArray(qMin(count, kMaxCursorForward), ' '));
            break;
        }
        case 'A':  // up
        case 'B':  // down
        case 'E':  // next line
        case 'F':  // previous line
        case 'H':  // position
        case 'd':  // row
        case 'f':  // position
            // The cursor leaves the line; what follows belongs to another one.
            endLine(lines);
            break;
        default:
            break;  // colours, erasing, modes: nothing to show
    }
}

std::optional<QString> TerminalLineSplitter::finish() {
    m_state = State::Text;
    if (m_line.isEmpty()) return std::nullopt;
    QString last = QString::fromUtf8(m_line);
    m_line.clear();
    return last;
}

// --- windowsCommandLine ---

namespace {
QString quoteWindowsArgument(const QString &argument) {
    const bool plain =
        !argument.isEmpty() && std::none_of(argument.begin(), argument.end(), [](QChar c) {
            return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"';
        });
    if (plain) return argument;
    QString quoted(QLatin1Char('"'));
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one is doubled and
        // the quote escaped.
        if (c == u'"') backslashes = backslashes * 2 + 1;
        quoted += QString(backslashes, u'\\') + c;
        backslashes = 0;
    }
    quoted += QString(backslashes * 2, u'\\') + QLatin1Char('"');
    return quoted;
}
}  // namespace

QString windowsCommandLine(const QString &program, const QStringList &arguments) {
    // The program name is read up to the closing quote with no escapes; a Windows file name
    // cannot hold a quote.
    QString line = QLatin1Char('"') + program + QLatin1Char('"');
    for (const QString &argument : arguments)
        line += QLatin1Char(' ') + quoteWindowsArgument(argument);
    return line;
}

// --- PtyProcess ---

PtyProcess::PtyProcess(QObject *parent) : QObject(parent) {}

PtyProcess::~PtyProcess() = default;

void PtyProcess::start(const QString &program, const QStringList &arguments) {
    if (m_preferred == Channel::Terminal) {
        m_backend = PtyBackend::terminal(this);
        if (m_backend && m_backend->start(program, arguments)) {
            m_usesTerminal = true;
            return;
        }
    }
    m_backend = PtyBackend::pipe(this);
    m_backend->start(program, arguments);
}

void PtyProcess::receive(int stream, QByteArrayView bytes) {
    if (m_released) return;
    appendLines(m_splitters[stream].feed(bytes));
}

void PtyProcess::failStart(const QString &reason) {
    if (m_released) {
        deleteLater();
        return;
    }
    m_startError = reason;
    notify();
}

void PtyProcess::exit(int exitCode) {
    if (m_released) {
        deleteLater();
        return;
    }
    QStringList rest;
    for (TerminalLineSplitter &splitter : m_splitters) {
        if (auto line = splitter.finish()) rest.append(*line);
    }
    m_lines += rest;
    m_exitCode = exitCode;
    notify();
}

void PtyProcess::appendLines(const QStringList &lines) {
    if (lines.isEmpty()) return;
    m_lines += lines;
    notify();
}

void PtyProcess::notify() {
    if (m_waiter) std::exchange(m_waiter, {}).resume();
    // The resumed coroutine may have released this object; it is then deleted later, never
    // here.
    if (!m_released) Q_EMIT eventReady();
}

void PtyProcess::kill() {
    if (m_backend && !hasExited()) m_backend->kill();
}

void PtyProcess::release() {
    if (m_released) return;
    m_released = true;
    m_waiter = {};
    m_lines.clear();
    // Deleted later even when finished: release() may run inside a callback of this object.
    if (hasExited() || m_startError || !m_backend) deleteLater();
}

// --- the pipe backend ---

namespace {

class PipeBackend final : public PtyBackend {
public:
    using PtyBackend::PtyBackend;
    ~PipeBackend() override {
        // Nothing may reach the owner while it goes away.
        m_process.disconnect();
    }

    bool start(const QString &program, const QStringList &arguments) override {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardInputFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, owner(),
                         [this] { receive(0, m_process.readAllStandardOutput()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, owner(),
                         [this] { receive(1, m_process.readAllStandardError()); });
        QObject::connect(&m_process, &QProcess::finished, owner(),
                         [this](int code, QProcess::ExitStatus status) {
                             receive(0, m_process.readAllStandardOutput());
                             receive(1, m_process.readAllStandardError());
                             exit(status == QProcess::NormalExit ? code : -1);
                         });
        QObject::connect(
            &m_process, &QProcess::errorOccurred, owner(), [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart && m_process.state() == QProcess::NotRunning)
                    failStart(m_process.errorString());
            });
        platform::giveOwnProcessGroup(m_process);
        m_process.start();
        return true;
    }

    void kill() override { platform::killProcessTree(m_process); }

private:
    QProcess m_process;
};

}  // namespace

std::unique_ptr<PtyBackend> PtyBackend::pipe(PtyProcess *owner) {
    return std::make_unique<PipeBackend>(owner);
}

}  // namespace velomere
