// Saved Wi-Fi phones: what remembering and forgetting keep, and what survives a restart.
#include <QtTest>

#include "core/platform.h"
#include "data/settings/settings_service.h"
#include "features/devices/known_devices.h"
#include "support/test_support.h"

using namespace velomere;
using velomere::test::await;

namespace {
// Joins each record as address|label|id in list order, so one comparison checks the fields and the
// order together. An empty field leaves nothing between its bars: an address alone reads "a:1||".
QStringList describe(const QList<KnownWifiDevice> &devices) {
    QStringList out;
    for (const auto &d : devices) out << d.hostPort + "|" + d.label + "|" + d.hwId;
    return out;
}
// One call to make on the controller. A forget step passes on only the address, so its label and
// hwId stay empty.
struct Step {
    bool forget;
    QString address, label, hwId;
};
}  // namespace
// Lets a data table column carry the steps in a QVariant. The macro specializes a Qt template, so
// it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestKnownDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The preferences outlive a
    // single test, so without the clearing one row's phones would show up in the next.
    void init() {
        const auto raw = platform::openPreferences();
        raw->clear();
        raw->sync();
    }

    void rememberAndForget_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("expected");
        // The third step brings id H back at a new address: the .50 record goes and the .77 one is
        // added at the end, behind X.
        QTest::newRow("same phone at a new address")
            << QList<Step>{{false, "192.168.1.50:5555", "L", "H"},
                           {false, "10.0.0.2:5555", "M", "X"},
                           {false, "192.168.1.77:5555", "L", "H"}}
            << QStringList{"10.0.0.2:5555|M|X", "192.168.1.77:5555|L|H"};
        // Here the address matches, not the id. The new record takes over whole, so the saved H is
        // not carried along.
        QTest::newRow("empty id at a saved address replaces it")
            << QList<Step>{{false, "192.168.1.50:5555", "L", "H"},
                           {false, "192.168.1.50:5555", "L", ""}}
            << QStringList{"192.168.1.50:5555|L|"};
        QTest::newRow("label change moves to the end") << QList<Step>{{false, "a:1", "A", "H"},
                                                                      {false, "b:1", "B", ""},
                                                                      {false, "a:1", "A2", "H"}}
                                                       << QStringList{"b:1|B|", "a:1|A2|H"};
        // Two empty ids do not count as the same phone, so b:1 does not push out a:1.
        QTest::newRow("two phones without ids both stay")
            << QList<Step>{{false, "a:1", "A", ""}, {false, "b:1", "B", ""}}
            << QStringList{"a:1|A|", "b:1|B|"};
        // Forgetting goes by address: a:1 leaves and b:1 stays. Forgetting zz:9, which was not
        // saved, changes nothing.
        QTest::newRow("forget keeps the same phone under another address")
            << QList<Step>{{false, "a:1", "A", ""},
                           {false, "b:1", "B", "H"},
                           {true, "a:1", "", ""},
                           {true, "zz:9", "", ""}}
            << QStringList{"b:1|B|H"};
    }
    void rememberAndForget() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, expected);
        SettingsService settings(platform::openPreferences());
        KnownDevicesController known(&settings);
        // Each call is awaited before the next, as the expected order depends on what the earlier
        // steps left.
        for (const Step &step : steps) {
            if (step.forget)
                await(known.forget(step.address));
            else
                await(known.remember(step.address, step.label, step.hwId));
        }
        QCOMPARE(describe(known.state()), expected);
        // A restart reads the same list back.
        SettingsService again(platform::openPreferences());
        // The first service still exists here, so the list must have been stored by the time the
        // awaited calls returned, not when the service ends.
        QCOMPARE(describe(KnownDevicesController(&again).state()), expected);
    }

    void rememberingTheSameRecordWritesNothing() {
        SettingsService settings(platform::openPreferences());
        KnownDevicesController known(&settings);
        await(known.remember("192.168.1.50:5555", "L", "H"));
        // Set up after the first save, so that only signals from the repeated call are counted.
        QSignalSpy changes(&known, &KnownDevicesController::stateChanged);
        platform::openPreferences()->setValue("known_wifi_devices",
                                              "marker");  // a write would replace it
        await(known.remember("192.168.1.50:5555", "L", "H"));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(platform::openPreferences()->value("known_wifi_devices").toString(), "marker");
    }

    void storedDuplicatesLoadOnce() {
        // a:1 and c:1 share id H, and the later record wins. The value must be in place before the
        // controller that loads it is built.
        platform::openPreferences()->setValue(
            "known_wifi_devices",
            R"([{"hostPort":"a:1","label":"A","hwId":"H"},{"hostPort":"b:1","label":"B","hwId":""},)"
            R"({"hostPort":"c:1","label":"C","hwId":"H"}])");
        SettingsService settings(platform::openPreferences());
        QCOMPARE(describe(KnownDevicesController(&settings).state()),
                 (QStringList{"b:1|B|", "c:1|C|H"}));
    }

    // A null id or label reads as empty: two phones with a null id stay two phones, through
    // a later save too, and no label reads "null".
    void nullTextsReadAsEmpty() {
        platform::openPreferences()->setValue("known_wifi_devices",
                                              R"([{"hostPort":"a:1","label":null,"hwId":null},)"
                                              R"({"hostPort":"b:1","label":"B","hwId":null}])");
        SettingsService settings(platform::openPreferences());
        KnownDevicesController known(&settings);
        QCOMPARE(describe(known.state()), (QStringList{"a:1||", "b:1|B|"}));
        // Saving writes the whole list again. If the null ids had become one shared non-empty
        // text, a:1 and b:1 would count as one phone when read back.
        await(known.remember("c:1", "C", ""));
        SettingsService reread(platform::openPreferences());
        QCOMPARE(describe(KnownDevicesController(&reread).state()),
                 (QStringList{"a:1||", "b:1|B|", "c:1|C|"}));
    }
};

VELOMERE_TEST_MAIN(TestKnownDevices)
#include "test_known_devices.moc"
