// Writes to the preference store, the listing cache and the trash record survive the process
// being killed at any point: a child process (this program, started with "--write") writes
// one store over and over, the test kills it in the middle of its work, and the store then
// holds either the state before a write or the state after it, and takes new writes.
#include <QThread>
#include <QtTest>

#include <cstdio>

#include "core/platform.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/trash/trash_service.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

namespace {

// Two saved-phone lists of different lengths, large enough that writing one takes a while.
QList<SettingsService::StringMap> phones(char tag, int count) {
    QList<SettingsService::StringMap> list;
    for (int i = 0; i < count; ++i)
        list.append({{"hostPort", QStringLiteral("10.0.%1.%2:5555").arg(tag).arg(i)},
                     {"label", QStringLiteral("Phone %1%2 ").arg(tag).arg(i).repeated(8)},
                     {"hwId", QStringLiteral("HW-%1-%2").arg(tag).arg(i)}});
    return list;
}

FileEntries listing(char tag, int count) {
    FileEntries entries;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1%2.jpg").arg(tag).arg(i, 4, 10, QLatin1Char('0'));
        entries.append(FileEntry{"/sdcard/" + name, name, false, FileLocation::Device, i,
                                 QDateTime::fromMSecsSinceEpoch(1700000000000 + i)});
    }
    return entries;
}

const auto kPhonesA = phones('a', 300);
const auto kPhonesB = phones('b', 200);
const FileEntries kListingA = listing('a', 800);
const FileEntries kListingB = listing('b', 500);

void announce() {
    std::fputs("wrote\n", stdout);
    std::fflush(stdout);
}

// The child: writes `store` in `dir` until it is killed, saying "wrote" after every write.
int writeForever(const QString &store, const QString &dir) {
    if (store == "settings") {
        SettingsService settings(platform::openPreferences());
        for (bool a = false;; a = !a) {
            await(settings.setKnownWifiDevices(a ? kPhonesA : kPhonesB));
            announce();
        }
    } else if (store == "cache") {
        auto cache = IndexCache::open(dir);
        for (bool a = false;; a = !a) {
            cache->cacheDir("adb:H1", "/sdcard/", a ? kListingA : kListingB);
            announce();
        }
    } else if (store == "trash") {
        auto trash = TrashService::open(dir);
        for (qint64 n = 0;; ++n) {
            trash->add(FileLocation::Computer, QStringLiteral("f%1").arg(n), "/home/f",
                       trash->trashDir() + QStringLiteral("/%1_0__f").arg(n), false, n,
                       QDateTime::fromMSecsSinceEpoch(n), std::nullopt);
            announce();
        }
    }
    return 2;
}

QStringList names(const FileEntries &entries) {
    QStringList result;
    for (const FileEntry &entry : entries) result << entry.name;
    return result;
}

}  // namespace

class TestStoreDurability : public QObject {
    Q_OBJECT

    // Starts the child on `store` and kills it `pauseMs` after it has finished `writes`
    // writes, so that the kill lands inside the next one, at a point that moves with the
    // pause. Answers how many writes it reported.
    int killMidWrite(const QString &store, const QString &dir, int writes, int pauseMs) {
        // Under Wine a killed writer's file locks can outlast its process for a moment, and a
        // writer started in that moment ends before its first write; it is started again.
        // Elsewhere a writer that writes nothing fails the test at once.
        const int tries = test::runsUnderWine() ? 5 : 1;
        int reported = 0;
        for (int attempt = 0; attempt < tries && reported == 0; ++attempt)
            reported = killOneWriter(store, dir, writes, pauseMs);
        return reported;
    }
    int killOneWriter(const QString &store, const QString &dir, int writes, int pauseMs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--write", store, dir});
        int reported = 0;
        while (reported < writes && child.waitForReadyRead(-1))
            reported += int(child.readAll().count('\n'));
        QThread::msleep(pauseMs);
        child.kill();
        child.waitForFinished(-1);
        reported += int(child.readAll().count('\n'));
        return reported;
    }

private Q_SLOTS:
    void aKillMidWriteLeavesTheOldOrTheNewState_data() {
        QTest::addColumn<QString>("store");
        QTest::newRow("preferences") << "settings";
        QTest::newRow("listing cache") << "cache";
        QTest::newRow("trash record") << "trash";
    }
    void aKillMidWriteLeavesTheOldOrTheNewState() {
        QFETCH(QString, store);
        QTemporaryDir dir;
        for (int round = 0; round < 12; ++round) {
            const int reported = killMidWrite(store, dir.path(), 1 + round % 4, round * 13 % 60);
            QVERIFY2(reported >= 1, "the child wrote nothing");
            if (store == "settings") {
                auto settings = std::make_unique<SettingsService>(platform::openPreferences());
                const auto saved = settings->knownWifiDevices();
                QVERIFY2(
                    saved == kPhonesA || saved == kPhonesB,
                    qPrintable(QStringLiteral("round %1: %2 phones").arg(round).arg(saved.size())));
                // A lock or temporary file left by the killed writer blocks nothing.
                await(settings->setThemeSeed("Red"));
                QCOMPARE(SettingsService(platform::openPreferences()).themeSeed(),
                         std::optional<QString>("Red"));
            } else if (store == "cache") {
                auto cache = IndexCache::open(dir.path());
                const QStringList shown = names(cache->readDir("adb:H1", "/sdcard/"));
                QVERIFY2(shown == names(kListingA) || shown == names(kListingB),
                         qPrintable(
                             QStringLiteral("round %1: %2 entries").arg(round).arg(shown.size())));
                QVERIFY(cache->setAsideFile().isEmpty());
            } else {
                auto trash = TrashService::open(dir.path());
                const QList<TrashItem> items = trash->all();
                QVERIFY2(items.size() >= reported, qPrintable(QString::number(items.size())));
                QVERIFY2(trash->warnings().isEmpty(), qPrintable(trash->warnings().join('\n')));
            }
        }
        // Nothing was ever found damaged and set aside.
        QCOMPARE(QDir(dir.path()).entryList({"*.damaged-*"}), QStringList());
    }
};

int main(int argc, char *argv[]) {
    if (argc == 4 && QByteArray(argv[1]) == "--write") {
        QCoreApplication app(argc, argv);
        return writeForever(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QGuiApplication app(argc, argv);
    TestStoreDurability tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_store_durability.moc"
