// Subcommands over the adb runner: the device list, hardware ids, adb over Wi-Fi, and the
// saved choice of adb program.

#include "cli.h"
#include "core/platform.h"
#include "data/adb/adb_service.h"
#include "data/settings/settings_service.h"

namespace velomere::cli {
namespace {

// The adb path saved as the user's choice (the window's Settings page shares it): printed, or
// with --clear removed, so that adb is looked for again.
const Command adbPath(QStringLiteral("adb-path"), QStringLiteral("[--clear]"),
                      [](Context &context) -> QCoro::Task<int> {
                          SettingsService settings(platform::openPreferences());
                          // With nothing saved this prints an empty text, for which printText()
                          // adds no line break, so the output is empty and the exit code still 0.
                          if (context.args.isEmpty()) {
                              printText(settings.adbPath().value_or(QString()));
                              co_return 0;
                          }
                          // The whole list is compared, so "--clear extra" is refused just like an
                          // unknown word. The error is raised before the setting is touched.
                          if (context.args != QStringList{QStringLiteral("--clear")})
                              throw UsageError{QStringLiteral("unknown argument")};
                          // Awaited, so the command does not report success before the change has
                          // been carried out.
                          co_await settings.setAdbPath(std::nullopt);
                          co_return 0;
                      });

// The handler captures nothing, so no captured state can dangle when the coroutine suspends. It
// takes the context by reference, though, so the caller must keep that alive until the task has
// ended.
const Command devices(QStringLiteral("devices"), QString(),
                      [](Context &context) -> QCoro::Task<int> {
                          auto adb = context.adb();
                          const AdbDevices rows = co_await adb->phones().devices();
                          // Made an array explicitly, because a default-made JSON value is null:
                          // with no phones the command prints [] and not null. The ordered type
                          // keeps the keys in the order they are set below.
                          nlohmann::ordered_json array = nlohmann::ordered_json::array();
                          for (const AdbDevice &row : rows) {
                              nlohmann::ordered_json object;
                              object["serial"] = row.serial.toStdString();
                              object["model"] = row.model.toStdString();
                              object["online"] = row.online;
                              object["state"] = row.state.toStdString();
                              array.push_back(std::move(object));
                          }
                          printJson(array);
                          co_return 0;
                      });

// A phone without a readable id gives no output but exit code 0, so a script must test for empty
// output. The service is obtained before the argument is read, so an error finding adb is reported
// ahead of a missing SERIAL.
const Command hwid(QStringLiteral("hwid"), QStringLiteral("SERIAL"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const auto id = co_await adb->phones().hardwareId(context.arg(0));
                       if (id) printText(*id);
                       co_return 0;
                   });

const Command connect(QStringLiteral("connect"), QStringLiteral("ADDR"),
                      [](Context &context) -> QCoro::Task<int> {
                          auto adb = context.adb();
                          const QString answer = co_await adb->wireless().connect(context.arg(0));
                          printText(answer);
                          co_return 0;
                      });

// Both arguments are read before pair() is called, so a missing CODE ends in a usage error without
// any pairing being tried.
const Command pair(QStringLiteral("pair"), QStringLiteral("ADDR CODE"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const QString answer =
                           co_await adb->wireless().pair(context.arg(0), context.arg(1));
                       printText(answer);
                       co_return 0;
                   });

// Prints the address alone, without words around it, so that a script can use the output as it is.
const Command wireless(QStringLiteral("wireless"), QStringLiteral("SERIAL"),
                       [](Context &context) -> QCoro::Task<int> {
                           auto adb = context.adb();
                           const QString address =
                               co_await adb->wireless().goWireless(context.arg(0));
                           printText(address);
                           co_return 0;
                       });

// When no address is found the output is empty and the exit code still 0, as with hwid.
const Command ip(QStringLiteral("ip"), QStringLiteral("SERIAL"),
                 [](Context &context) -> QCoro::Task<int> {
                     auto adb = context.adb();
                     const auto address = co_await adb->wireless().deviceIp(context.arg(0));
                     printText(address.value_or(QString()));
                     co_return 0;
                 });

// The answer is the printed JSON value, true or false, and not the exit code, which is 0 in both
// cases.
const Command appInstalled(QStringLiteral("app-installed"), QStringLiteral("SERIAL"),
                           [](Context &context) -> QCoro::Task<int> {
                               auto adb = context.adb();
                               const bool installed =
                                   co_await adb->phones().isAppInstalled(context.arg(0));
                               printJson(installed);
                               co_return 0;
                           });

// The one command here that passes on the stop token, so that Ctrl+C can end the search for the
// phone. If the search finds nothing, the output is empty and the exit code 0.
const Command reconnect(QStringLiteral("reconnect"), QStringLiteral("HWID ADDR"),
                        [](Context &context) -> QCoro::Task<int> {
                            auto adb = context.adb();
                            const auto found = co_await adb->wireless().reconnectByHardwareId(
                                context.arg(0), context.arg(1), context.stop);
                            printText(found.value_or(QString()));
                            co_return 0;
                        });

}  // namespace
}  // namespace velomere::cli
