// Subcommands over the adb runner: the device list and hardware ids.
#include "cli.h"
#include "data/adb/adb_service.h"

namespace velomere::cli {
namespace {

const Command devices(QStringLiteral("devices"), QString(),
                      [](Context &context) -> QCoro::Task<int> {
                          auto adb = context.adb();
                          const AdbDevices rows = co_await adb->devices();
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

const Command hwid(QStringLiteral("hwid"), QStringLiteral("SERIAL"),
                   [](Context &context) -> QCoro::Task<int> {
                       auto adb = context.adb();
                       const auto id = co_await adb->hardwareId(context.arg(0));
                       if (id) printText(*id);
                       co_return 0;
                   });

}  // namespace
}  // namespace velomere::cli
