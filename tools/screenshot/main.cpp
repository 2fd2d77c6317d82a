// velomere-screenshot --out FILE [--mode light|dark] [--accent NAME] [--size WxH]
//                     [--page NAME] [--adb PATH] [--wait MS] [--demo] [--demo-jobs] [--home DIR]
//                     [--setting KEY=VALUE]... [--before JS]... [--eval JS [--eval-after MS]]
//                     [--merge-question] [--file-question] [--click X,Y[,shift|ctrl|right]]...
// Starts the window with its own temporary preferences and data folder, waits for it to
// settle, and saves what it shows to a PNG. --demo first puts a few duplicate files into the
// home folder (the temporary one, or --home) and a few items into the trash, so that the pages
// listing them show rows. --demo-jobs lists a few jobs in the session's tracker (ended,
// failed, running with its speed, waiting) for the Transfers panel (--page transfers).
// --setting stores a preference before the start (for example saved Wi-Fi phones); --before
// runs a QML expression before the page opens (for example to connect to a companion); --eval
// runs one once the window has settled (for example to start a transfer or open a dialog);
// --merge-question puts up the question of a folder clash after it (--file-question: of a file
// clash in a batch of several), and --click clicks the
// mouse there, in the order given (for example to select rows).
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/app_registry.h"
#include "app/qml_registration.h"
#include "core/async.h"
#include "core/platform.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/sqlite/sqlite_db.h"
#include "data/trash/trash_service.h"
#include "features/common/conflict_prompt.h"
#include "ui/ui_setup.h"

using namespace velomere;

namespace {

void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// Content of `size` bytes that differs with `seed`, so that only copies match each other.
QByteArray demoContent(qint64 size, char seed) {
    QByteArray bytes(size, seed);
    for (qint64 i = 0; i < size; i += 97) bytes[i] = char(i / 97 + seed);
    return bytes;
}

// Duplicate sets below the home folder, and trashed items of both sides; then `then`.
QCoro::Task<> seedDemo(AppRegistry *registry, QString home, std::function<void()> then) {
    const QByteArray photo = demoContent(655360, 'p');
    const QByteArray report = demoContent(460800, 'r');
    const QByteArray song = demoContent(3565158, 's');
    for (const char *path : {"Pictures/holiday.jpg", "Backup/Pictures/holiday.jpg"})
        writeFile(home + "/" + path, photo);
    for (const char *path :
         {"Documents/report.pdf", "Downloads/report.pdf", "Backup/Documents/report (1).pdf"})
        writeFile(home + "/" + path, report);
    for (const char *path : {"Music/intro.mp3", "Downloads/intro.mp3"})
        writeFile(home + "/" + path, song);

    registry->trashService()->add(FileLocation::Device, "IMG_2041.jpg",
                                  "/sdcard/DCIM/Camera/IMG_2041.jpg",
                                  "/sdcard/.VelomereTrash/1_0__IMG_2041.jpg", false, 2400000,
                                  QDateTime::currentDateTime().addSecs(-3600), "adb:R5CT20XK");
    QDir().mkpath(home + "/Desktop/Old drafts");
    writeFile(home + "/Desktop/Old drafts/draft.txt", "draft");
    writeFile(home + "/Desktop/notes.txt", "notes");
    writeFile(home + "/Downloads/setup.exe", demoContent(1200, 'x'));
    // A picture, so that the trash shows its thumbnail: an evening sky in two bands.
    QImage sky(96, 96, QImage::Format_RGB32);
    sky.fill(QColor(0xF2, 0x8C, 0x38));
    for (int y = 48; y < 96; ++y)
        for (int x = 0; x < 96; ++x) sky.setPixelColor(x, y, QColor(0x2B, 0x4C, 0x7E));
    sky.save(home + "/Pictures/sunset.png");
    for (const char *path : {"Desktop/Old drafts", "Desktop/notes.txt", "Downloads/setup.exe",
                             "Pictures/sunset.png"}) {
        const QFileInfo info(home + "/" + path);
        FileEntry entry{
            info.absoluteFilePath(),         info.fileName(), info.isDir(), FileLocation::Computer,
            info.isDir() ? -1 : info.size(), std::nullopt};
        co_await registry->trash()->trash(entry);
    }
    then();
}

// A press and release where the pointer is at `at`, as a user's click reaches the window.
void clickAt(QQuickWindow *window, QPointF at, Qt::MouseButton button,
             Qt::KeyboardModifiers modifiers) {
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(window, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, modifiers);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(window, &release);
}

// The jobs a session might have listed: one ended well, one failed, one ended by Cancel, one
// running (its third item under way, at a steady speed on a clock of its own) and two waiting.
void seedJobs(JobTracker *jobs) {
    static qint64 now = 0;
    Job::setClock([] { return now; });
    auto *done = new Job(QStringLiteral("Copy 2,000 items to sdcard/Scans"));
    jobs->add(done);
    done->start();
    done->setResult(QStringLiteral("Copied 2,000 files (30.4 MB) to sdcard/Scans"));
    done->setActions({JobAction::Show});
    done->finish(JobState::Done);
    auto *failed = new Job(QStringLiteral("Move 3 items to Me/Pictures"));
    jobs->add(failed);
    failed->start();
    failed->setActions({JobAction::Retry});
    failed->finish(JobState::Failed,
                   QStringLiteral("AdbException: failed to copy '/sdcard/DCIM/IMG_0412.jpg': "
                                  "remote write failed: No space left on device"));
    auto *cancelled = new Job(QStringLiteral("Copy 1 item to sdcard/Movies"));
    jobs->add(cancelled);
    cancelled->start();
    cancelled->finish(JobState::Cancelled);

    auto *running = new Job(QStringLiteral("Copy 5 items to Me/Downloads"));
    running->setActivity(QStringLiteral("Copying"));
    const QList<std::pair<QString, qint64>> items{{QStringLiteral("holiday.mp4"), 734003200},
                                                  {QStringLiteral("notes.pdf"), 1258291},
                                                  {QStringLiteral("Camera"), -1},
                                                  {QStringLiteral("song.flac"), 31457280},
                                                  {QStringLiteral("scan.png"), 2097152}};
    for (const auto &[name, size] : items)
        running->addChild(name)->setProgress({0, size, 0, size < 0 ? -1 : 1});
    jobs->add(running);
    running->start();
    for (int i = 0; i < 2; ++i) {
        Job *item = running->children()[i];
        item->start();
        item->setProgress({item->progress().bytesTotal, item->progress().bytesTotal, 1, 1});
        item->finish(JobState::Done);
    }
    Job *camera = running->children()[2];
    camera->start();
    camera->setProgress({120586240, 398458880, 85, 340});
    now = 3000;
    camera->setProgress({157286400, 398458880, 112, 340});
    jobs->add(new Job(QStringLiteral("Copy 1 item to sdcard/DCIM")));
    jobs->add(new Job(QStringLiteral("Move 12 items to sdcard/Music")));
}

}  // namespace

int main(int argc, char *argv[]) {
    // A private home, so that the picture never shows (or changes) the user's own settings.
    QTemporaryDir home;
    platform::useUserFolders(home.path());

    QGuiApplication app(argc, argv);
    setUpToolkit();

    QCommandLineParser parser;
    parser.addOptions({
        {"out", "PNG file to write.", "file"},
        {"mode", "system, light or dark.", "mode", "light"},
        {"accent", "Accent name.", "name", "Teal"},
        {"size", "Window size WxH.", "size", "1280x800"},
        {"page", "Page to open over the browser.", "name"},
        {"adb", "adb program to use.", "path"},
        {"wait", "Milliseconds to wait before the picture.", "ms", "1500"},
        {"eval",
         "JavaScript run in the window's context once it has settled (before the "
         "picture), for example to start a transfer or open a dialog.",
         "code"},
        {"eval-after", "Milliseconds after start-up to run --eval.", "ms", "800"},
        {"home", "Folder the computer pane starts in (HOME).", "dir"},
        {"demo", "Fill the temporary home with duplicate files and trashed items first."},
        {"demo-jobs", "List a few ended, running and waiting jobs in the session's tracker."},
        {"setting", "A preference to store first, KEY=VALUE (repeatable).", "entry"},
        {"before", "A QML expression to run before the page opens (repeatable).", "js"},
        {"merge-question",
         "Put up the question of a folder meeting a folder of its name (Pictures, with both "
         "copies described) after --eval."},
        {"file-question",
         "Put up the question of a file meeting a file of its name in a batch of several "
         "(holiday.jpg, with both copies described) after --eval."},
        {"click",
         "A mouse click at X,Y of the window after --eval, optionally with shift, ctrl or "
         "the right button (X,Y[,shift|ctrl|right]; repeatable).",
         "at"},
    });
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet("out")) {
        std::fputs("--out FILE is required\n", stderr);
        return 2;
    }

    auto store = platform::openPreferences();
    store->setValue("theme_mode", parser.value("mode"));
    store->setValue("theme_seed", parser.value("accent"));
    if (parser.isSet("adb")) store->setValue("adb_path", parser.value("adb"));
    for (const QString &entry : parser.values("setting")) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0) {
            std::fprintf(stderr, "--setting wants KEY=VALUE: %s\n", qPrintable(entry));
            return 2;
        }
        store->setValue(entry.left(equals), entry.mid(equals + 1));
    }
    store->sync();
    auto settings = std::make_unique<SettingsService>(std::move(store));
    auto cache = IndexCache::open(appDataDir());
    auto trash = TrashService::open(appDataDir());
    AppRegistry registry(settings.get(), cache.get(), trash.get());

    // The computer pane starts in HOME; the picture may show another folder.
    if (parser.isSet("home")) qputenv("HOME", parser.value("home").toUtf8());
    if (parser.isSet("demo-jobs")) seedJobs(registry.jobs());
    QQmlApplicationEngine engine;
    useRegistryInQml(engine, registry);
    addImageProviders(engine, registry);
    engine.load(QUrl(QStringLiteral("qrc:/Velomere/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    const QStringList size = parser.value("size").split('x');
    if (size.size() == 2) window->resize(size[0].toInt(), size[1].toInt());
    for (const QString &js : parser.values("before")) {
        QQmlExpression expression(qmlContext(window), window, js);
        expression.evaluate();
        if (expression.hasError()) {
            std::fprintf(stderr, "--before failed: %s\n",
                         qPrintable(expression.error().toString()));
            return 1;
        }
    }
    int exitCode = 0;
    auto showAndShoot = [&] {
        if (parser.isSet("page"))
            QMetaObject::invokeMethod(window, "openPage", Q_ARG(QString, parser.value("page")));
        if (parser.isSet("eval")) {
            QTimer::singleShot(parser.value("eval-after").toInt(), [&] {
                QQmlExpression expression(qmlContext(window), window, parser.value("eval"));
                expression.evaluate();
                if (expression.hasError())
                    std::fprintf(stderr, "eval: %s\n", qPrintable(expression.error().toString()));
            });
        }
        QTimer::singleShot(parser.value("eval-after").toInt() + 100, [&] {
            if (parser.isSet("merge-question")) {
                const QDateTime now = QDateTime::currentDateTime();
                FileEntry incoming{"/sdcard/Pictures",   "Pictures", true,
                                   FileLocation::Device, -1,         now.addDays(-1)};
                FileEntry existing{QDir::homePath() + "/Pictures", "Pictures", true,
                                   FileLocation::Computer,         -1,         now.addDays(-30)};
                registry.conflictPrompt()->showQuestion(ConflictQuestion{
                    "Pictures", true, QDir::homePath(), true, incoming, existing, QString()});
            }
            if (parser.isSet("file-question")) {
                const QDateTime now = QDateTime::currentDateTime();
                FileEntry incoming{"/sdcard/DCIM/Camera/holiday.jpg",
                                   "holiday.jpg",
                                   false,
                                   FileLocation::Device,
                                   2480000,
                                   now.addDays(-1)};
                FileEntry existing{QDir::homePath() + "/Pictures/holiday.jpg",
                                   "holiday.jpg",
                                   false,
                                   FileLocation::Computer,
                                   1930000,
                                   now.addDays(-30)};
                registry.conflictPrompt()->showQuestion(
                    ConflictQuestion{"holiday.jpg", false, QDir::homePath() + "/Pictures", true,
                                     incoming, existing, QString()});
            }
            for (const QString &click : parser.values("click")) {
                const QStringList parts = click.split(',');
                const QPointF at(parts.value(0).toDouble(), parts.value(1).toDouble());
                const QString what = parts.value(2);
                clickAt(window, at, what == "right" ? Qt::RightButton : Qt::LeftButton,
                        what == "shift"  ? Qt::ShiftModifier
                        : what == "ctrl" ? Qt::ControlModifier
                                         : Qt::NoModifier);
            }
        });
        QTimer::singleShot(parser.value("wait").toInt(), [&] {
            const QImage image = window->grabWindow();
            if (image.isNull() || !image.save(parser.value("out"))) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value("out")));
                exitCode = 1;
            }
            QGuiApplication::quit();
        });
    };
    if (parser.isSet("demo"))
        startDetached(seedDemo(&registry, QDir::homePath(), showAndShoot));
    else
        showAndShoot();
    QGuiApplication::exec();
    return exitCode;
}
