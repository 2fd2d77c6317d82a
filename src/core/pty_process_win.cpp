// The pseudo-terminal backend of Windows: a pseudo console (ConPTY, Windows 10 1809 and later)
// whose output pipe a reader thread drains, and a waiter thread that learns the exit code and
// closes the console. Both threads post to the owner's thread.
#ifdef _WIN32

#include <QMetaObject>
#include <QStandardPaths>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "core/pty_process.h"

namespace velomere {
namespace {

// Declared here rather than taken from the SDK headers: the functions are looked up at run
// time, so that the app still starts (with the pipe) on a Windows without pseudo consoles.
using PseudoConsole = void *;
using CreatePseudoConsoleFn = HRESULT(WINAPI *)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole *);
using ClosePseudoConsoleFn = void(WINAPI *)(PseudoConsole);
// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE: attribute number 22, an input value.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;
// Wide enough that a console program never wraps or shortens a progress line.
constexpr SHORT kColumns = 4096;
constexpr SHORT kRows = 25;

struct ConsoleApi {
    CreatePseudoConsoleFn create = nullptr;
    ClosePseudoConsoleFn close = nullptr;
};

const ConsoleApi &consoleApi() {
    static const ConsoleApi api = [] {
        ConsoleApi found;
        if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
            // Through the generic function type, which converts to any other.
            using Generic = void (*)();
            found.create = reinterpret_cast<CreatePseudoConsoleFn>(
                reinterpret_cast<Generic>(::GetProcAddress(kernel, "CreatePseudoConsole")));
            found.close = reinterpret_cast<ClosePseudoConsoleFn>(
                reinterpret_cast<Generic>(::GetProcAddress(kernel, "ClosePseudoConsole")));
        }
        return found;
    }();
    return api;
}

void closeHandle(HANDLE &handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = nullptr;
}

class ConPtyBackend;

// What the backend shares with its threads. The threads hold it too, so it outlives a backend
// that goes away while they run; `backend` is cleared then and nothing more is posted.
struct Shared {
    std::mutex mutex;
    ConPtyBackend *backend = nullptr;
    QObject *context = nullptr;
    PseudoConsole console = nullptr;
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // our end of the console's input
    HANDLE output = nullptr;  // our end of the console's output

    ~Shared() {
        if (console) consoleApi().close(console);
        closeHandle(process);
        closeHandle(input);
        closeHandle(output);
    }

    template <typename Fn>
    void post(Fn fn) {
        std::lock_guard lock(mutex);
        if (!backend) return;
        QMetaObject::invokeMethod(
            context, [backend = backend, fn = std::move(fn)] { fn(backend); },
            Qt::QueuedConnection);
    }
};

class ConPtyBackend final : public PtyBackend {
public:
    explicit ConPtyBackend(PtyProcess *owner)
        : PtyBackend(owner), m_shared(std::make_shared<Shared>()) {}

    ~ConPtyBackend() override {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->backend = nullptr;
            // Going away while the child runs ends it, as closing a terminal does.
            if (m_running && m_shared->process) ::TerminateProcess(m_shared->process, 1);
        }
    }

    void kill() override {
        std::lock_guard lock(m_shared->mutex);
        if (m_running && m_shared->process) ::TerminateProcess(m_shared->process, 1);
    }

    bool start(const QString &program, const QStringList &arguments) override {
        const ConsoleApi &api = consoleApi();
        if (!api.create || !api.close) return false;

        HANDLE inputRead = nullptr;
        HANDLE outputWrite = nullptr;
        if (!::CreatePipe(&inputRead, &m_shared->input, nullptr, 0)) return false;
        if (!::CreatePipe(&m_shared->output, &outputWrite, nullptr, 0)) {
            closeHandle(inputRead);
            return false;
        }
        const HRESULT created =
            api.create(COORD{kColumns, kRows}, inputRead, outputWrite, 0, &m_shared->console);
        // The console holds its own copies of its ends.
        closeHandle(inputRead);
        closeHandle(outputWrite);
        if (FAILED(created)) {
            m_shared->console = nullptr;
            return false;
        }

        SIZE_T listSize = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
        std::vector<char> listStorage(listSize);
        auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) ||
            !::UpdateProcThreadAttribute(attributes, 0, kPseudoConsoleAttribute, m_shared->console,
                                         sizeof(PseudoConsole), nullptr, nullptr)) {
            reportStartFailure(qt_error_string(int(::GetLastError())));
            return true;
        }

        const QString path = resolve(program);
        std::wstring commandLine = windowsCommandLine(path, arguments).toStdWString();
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        // Standard handles of none: the child then takes the pseudo console's, instead of
        // whatever our own process has redirected its handles to.
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION info{};
        const BOOL ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                         EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                         &startup.StartupInfo, &info);
        const DWORD error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        if (!ok) {
            reportStartFailure(qt_error_string(int(error)));
            return true;
        }
        ::CloseHandle(info.hThread);
        m_shared->process = info.hProcess;
        m_shared->backend = this;
        m_shared->context = owner();
        m_running = true;

        std::thread(readOutput, m_shared).detach();
        std::thread(awaitExit, m_shared).detach();
        return true;
    }

private:
    static QString resolve(const QString &program) {
        if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')))
            return program;
        const QString found = QStandardPaths::findExecutable(program);
        return found.isEmpty() ? program : found;
    }

    void reportStartFailure(const QString &reason) {
        QMetaObject::invokeMethod(
            owner(), [this, reason] { failStart(reason); }, Qt::QueuedConnection);
    }

    static void readOutput(std::shared_ptr<Shared> shared) {
        char buffer[16384];
        DWORD n = 0;
        while (::ReadFile(shared->output, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            QByteArray bytes(buffer, qsizetype(n));
            shared->post([bytes](ConPtyBackend *backend) { backend->onOutput(bytes); });
        }
        shared->post([](ConPtyBackend *backend) { backend->onOutputClosed(); });
    }

    static void awaitExit(std::shared_ptr<Shared> shared) {
        ::WaitForSingleObject(shared->process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(shared->process, &code);
        shared->post([code](ConPtyBackend *backend) { backend->onExited(int(code)); });
        // Closing the console flushes its last output and then closes the output pipe, which
        // ends the reader. It may wait for the reader, so it is done here, off the GUI thread.
        PseudoConsole console = nullptr;
        {
            std::lock_guard lock(shared->mutex);
            console = std::exchange(shared->console, nullptr);
        }
        if (console) consoleApi().close(console);
    }

    void onOutput(const QByteArray &bytes) { receive(0, bytes); }
    void onOutputClosed() {
        m_outputClosed = true;
        finishWhenDone();
    }
    void onExited(int code) {
        m_exitCode = code;
        finishWhenDone();
    }
    // The exit is reported after the last output.
    void finishWhenDone() {
        if (!m_outputClosed || !m_exitCode) return;
        m_running = false;
        exit(*m_exitCode);
    }

    std::shared_ptr<Shared> m_shared;
    bool m_running = false;
    bool m_outputClosed = false;
    std::optional<int> m_exitCode;
};

}  // namespace

std::unique_ptr<PtyBackend> PtyBackend::terminal(PtyProcess *owner) {
    return std::make_unique<ConPtyBackend>(owner);
}

}  // namespace velomere

#endif  // _WIN32
