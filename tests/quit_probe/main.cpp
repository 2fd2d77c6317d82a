// The window's quitting, without the window, for a test that signals it mid-copy: it starts a
// copy of "big.bin" between the phone's /sdcard/DCIM and a computer folder through the app's
// own transfer controller, then runs the event loop as the window does (Job::runUntilQuit).
// Prints "copying" once bytes have moved and, when it has quit, "quit" and the exit code.
//   velomere-quit-probe ADB PHONE-ID pull|push COMPUTER-FOLDER
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

#include "core/async.h"
#include "core/job.h"
#include "features/browser/pane_controller.h"
#include "features/browser/transfer_controller.h"
#include "support/app_world.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

FileEntry entryNamed(PaneController *pane, const QString &name) {
    for (const FileEntry &entry : pane->state().entries)
        if (entry.name == name) return entry;
    return {};
}

void say(const char *line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[]) {
    test::isolateHome();
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: velomere-quit-probe ADB PHONE-ID pull|push COMPUTER-FOLDER\n", stderr);
        return 2;
    }
    const bool pull = arguments[3] == QLatin1String("pull");
    test::AppWorld world(arguments[1]);
    world->devicePane();
    world.rebuildDevices();
    if (!world.waitForSelected(arguments[2])) {
        say("the phone was not selected");
        return 3;
    }
    test::await(world->devicePane()->navigate(QStringLiteral("/sdcard/DCIM/")));
    test::await(world->computerPane()->navigate(arguments[4]));
    const FileEntry entry =
        entryNamed(pull ? world->devicePane() : world->computerPane(), QStringLiteral("big.bin"));
    TransferController *transfers = world->transfers();
    startDetached(pull ? transfers->pullToComputer({entry}, false)
                       : transfers->pushToDevice({entry}, false));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (transfers->fraction() <= 0) return;
        say("copying");
        watch.stop();
    });
    watch.start(20);
    const int code = Job::runUntilQuit();
    std::printf("quit %d\n", code);
    std::fflush(stdout);
    return code;
}
