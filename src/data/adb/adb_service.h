// The one handle on the adb tool that callers hold (`std::shared_ptr<AdbService>`): it owns
// the runner (where adb is, and running it) and the parts by concern, and hands them out:
// `phones()` (the device list and questions to one phone), `files()` (the phone's files),
// `transfers()` (copies both ways) and `wireless()` (adb over Wi-Fi and mDNS). Every operation
// starts adb as a child process with an argument list (never a shell on the computer), and
// turns its exit code and output into a result or an AdbException. The only state is where
// the adb executable is, and the test seams of the parts. A part's coroutine that outlives its
// caller's reference holds the service (AdbPart::hold), so the service must be owned by a
// shared pointer.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "data/adb/adb_files.h"
#include "data/adb/adb_parse.h"
#include "data/adb/adb_phones.h"
#include "data/adb/adb_runner.h"
#include "data/adb/adb_transfer.h"
#include "data/adb/adb_wireless.h"

namespace velomere {

class AdbService : public std::enable_shared_from_this<AdbService> {
public:
    // `chosen`: the path is the user's choice, which a failure to start it then names.
    explicit AdbService(QString adbPath, bool chosen = false);
    AdbService(const AdbService &) = delete;
    AdbService &operator=(const AdbService &) = delete;

    // The service for the user's choice: the chosen path as it is, even when nothing lies
    // there (it stays the user's choice, and its failures say so), else what findAdb finds.
    static std::shared_ptr<AdbService> forChoice(const std::optional<QString> &chosenPath);

    const QString &adbPath() const { return m_runner.adbPath(); }
    bool isChosen() const { return m_runner.isChosen(); }

    AdbRunner &runner() { return m_runner; }
    const AdbRunner &runner() const { return m_runner; }
    AdbPhones &phones() { return m_phones; }
    AdbFiles &files() { return m_files; }
    AdbTransfers &transfers() { return m_transfers; }
    AdbWireless &wireless() { return m_wireless; }

private:
    AdbRunner m_runner;
    AdbPhones m_phones{*this};
    AdbFiles m_files{*this};
    AdbTransfers m_transfers{*this};
    AdbWireless m_wireless{*this};
};

}  // namespace velomere
