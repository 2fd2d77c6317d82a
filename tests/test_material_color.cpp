// Checks the Material 3 scheme generator and its HCT colour maths against colours produced by
// Material's reference colour library (tests/data/material_schemes.json) and the Teal fixture.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "core/theme/dynamic_color.h"
#include "core/theme/hct.h"
#include "core/theme/material_color.h"

using namespace velomere::theme;

namespace {

QJsonObject readJson(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": " + file.errorString();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) *error = path + ": " + parseError.errorString();
    return doc.object();
}

// "#RRGGBB" from the reference data, as the opaque ARGB the generator must return.
uint32_t argbFromHex(const QString &hex) {
    bool ok = false;
    const uint32_t rgb = hex.mid(1).toUInt(&ok, 16);
    return hex.size() == 7 && hex.startsWith('#') && ok ? 0xFF000000u | rgb : 0u;
}

QString hexFromArgb(uint32_t argb) {
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

QString describe(const QString &role, uint32_t actual, const QString &expected) {
    return QStringLiteral("%1 is %2, expected %3").arg(role, hexFromArgb(actual), expected);
}

// Every role the engine knows (public and fixed) that `expected` lists, with the ones that
// differ described; `expected` naming a role the engine lacks is a difference too.
QStringList differences(const detail::DynamicScheme &scheme, const QJsonObject &expected) {
    QStringList found;
    QStringList wrong;
    for (int i = 0; i < detail::kRoleCount; ++i) {
        const auto role = static_cast<detail::Role>(i);
        const QString name = QString::fromUtf8(
            detail::roleName(role).data(), static_cast<qsizetype>(detail::roleName(role).size()));
        if (!expected.contains(name)) continue;
        found << name;
        const QString want = expected.value(name).toString();
        const uint32_t got = detail::roleArgb(scheme, role);
        if (got != argbFromHex(want)) wrong << describe(name, got, want);
    }
    for (const QString &name : expected.keys()) {
        if (!found.contains(name)) wrong << name + " is not generated";
    }
    return wrong;
}

}  // namespace

class TestMaterialColor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void tonalSpotMatchesReference_data();
    void tonalSpotMatchesReference();
    void tealMatchesFixture_data();
    void tealMatchesFixture();
    void contrastLevelsMatchReference_data();
    void contrastLevelsMatchReference();
    void hctOfColour_data();
    void hctOfColour();
    void paletteTone_data();
    void paletteTone();
    void foregroundTone_data();
    void foregroundTone();

private:
    QJsonObject reference_;
};

void TestMaterialColor::initTestCase() {
    QString error;
    reference_ = readJson(QStringLiteral(VELOMERE_TEST_DATA_DIR "/material_schemes.json"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The reference must cover exactly the app's accents; every table must have rows, since a
    // table without rows would pass without checking anything.
    QStringList accents;
    for (const QJsonValue &scheme : reference_.value("schemes").toArray()) {
        accents << scheme["name"].toString() + " " + scheme["seed"].toString();
    }
    QCOMPARE(accents,
             QStringList({"Teal #009688", "Blue #2196F3", "Indigo #3F51B5", "Purple #673AB7",
                          "Pink #E91E63", "Red #F44336", "Orange #FF5722", "Green #4CAF50"}));
    for (const char *table :
         {"roles", "fixedRoles", "contrastSchemes", "hct", "paletteTones", "foregroundTones"}) {
        QVERIFY2(!reference_.value(table).toArray().isEmpty(), table);
    }
}

void TestMaterialColor::tonalSpotMatchesReference_data() {
    QTest::addColumn<uint32_t>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QJsonObject>("expected");
    for (const QJsonValue &value : reference_.value("schemes").toArray()) {
        const QJsonObject scheme = value.toObject();
        const QString name = scheme.value("name").toString();
        const uint32_t seed = argbFromHex(scheme.value("seed").toString());
        QTest::addRow("%s light", qPrintable(name))
            << seed << false << scheme.value("light").toObject();
        QTest::addRow("%s dark", qPrintable(name))
            << seed << true << scheme.value("dark").toObject();
    }
}

// All 8 app accents, light and dark: every public role in the documented order, plus the fixed
// roles the same engine computes.
void TestMaterialColor::tonalSpotMatchesReference() {
    QFETCH(uint32_t, seed);
    QFETCH(bool, dark);
    QFETCH(QJsonObject, expected);

    const std::vector<SchemeRole> roles = tonalSpotScheme(seed, dark);
    QStringList names;
    QStringList wrong;
    for (const SchemeRole &role : roles) {
        const QString name = QString::fromStdString(role.name);
        names << name;
        const QString want = expected.value(name).toString();
        if (role.argb != argbFromHex(want)) wrong << describe(name, role.argb, want);
    }
    QStringList expectedNames;
    for (const QJsonValue &name : reference_.value("roles").toArray()) {
        expectedNames << name.toString();
    }
    QCOMPARE(names, expectedNames);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));

    QJsonObject fixed;
    for (const QJsonValue &name : reference_.value("fixedRoles").toArray()) {
        fixed.insert(name.toString(), expected.value(name.toString()));
    }
    QVERIFY(!fixed.isEmpty());
    wrong = differences(detail::makeTonalSpotScheme(seed, dark, 0.0), fixed);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void TestMaterialColor::tealMatchesFixture_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

void TestMaterialColor::tealMatchesFixture() {
    QFETCH(QString, mode);
    QString error;
    const QJsonObject fixture =
        readJson(QStringLiteral(VELOMERE_FIXTURES_DIR "/material_scheme_teal.json"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const uint32_t seed = argbFromHex(fixture.value("seed").toString());
    QCOMPARE(seed, 0xFF009688u);
    const QJsonObject expected = fixture.value(mode).toObject();
    QVERIFY(!expected.isEmpty());

    QStringList wrong;
    const std::vector<SchemeRole> roles = tonalSpotScheme(seed, mode == "dark");
    for (const QString &name : expected.keys()) {
        const auto it = std::find_if(roles.begin(), roles.end(), [&](const SchemeRole &r) {
            return r.name == name.toStdString();
        });
        const QString want = expected.value(name).toString();
        if (it == roles.end()) {
            wrong << name + " is missing";
        } else if (it->argb != argbFromHex(want)) {
            wrong << describe(name, it->argb, want);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void TestMaterialColor::contrastLevelsMatchReference_data() {
    QTest::addColumn<uint32_t>("seed");
    QTest::addColumn<double>("contrastLevel");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QJsonObject>("expected");
    for (const QJsonValue &value : reference_.value("contrastSchemes").toArray()) {
        const QJsonObject scheme = value.toObject();
        const QString name = scheme.value("name").toString();
        const uint32_t seed = argbFromHex(scheme.value("seed").toString());
        const double level = scheme.value("contrastLevel").toDouble();
        for (const bool dark : {false, true}) {
            QTest::addRow("%s %s contrast %g", qPrintable(name), dark ? "dark" : "light", level)
                << seed << level << dark << scheme.value(dark ? "dark" : "light").toObject();
        }
    }
}

// At standard contrast the nominal tones already satisfy every contrast rule, so the rules that
// move tones (contrast curves, tone-delta pairs, the 50-60 band, second backgrounds) only show
// at other contrast levels of the same engine.
void TestMaterialColor::contrastLevelsMatchReference() {
    QFETCH(uint32_t, seed);
    QFETCH(double, contrastLevel);
    QFETCH(bool, dark);
    QFETCH(QJsonObject, expected);

    QCOMPARE(expected.size(), detail::kRoleCount);
    const QStringList wrong =
        differences(detail::makeTonalSpotScheme(seed, dark, contrastLevel), expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void TestMaterialColor::hctOfColour_data() {
    QTest::addColumn<uint32_t>("argb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    for (const QJsonValue &value : reference_.value("hct").toArray()) {
        const QJsonObject row = value.toObject();
        const QString hex = row.value("argb").toString();
        QTest::newRow(qPrintable(hex))
            << argbFromHex(hex) << row.value("hue").toDouble() << row.value("chroma").toDouble()
            << row.value("tone").toDouble();
    }
}

// The seed's chroma and tone never reach a tonal-spot scheme (only its hue does), so CAM16
// chroma and L* are checked here directly, together with solving back to the same colour.
void TestMaterialColor::hctOfColour() {
    QFETCH(uint32_t, argb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);

    const detail::Hct hct = detail::hctFromArgb(argb);
    QVERIFY2(std::abs(hct.hue - hue) < 1e-9, qPrintable(QString::number(hct.hue, 'g', 17)));
    QVERIFY2(std::abs(hct.chroma - chroma) < 1e-9,
             qPrintable(QString::number(hct.chroma, 'g', 17)));
    QVERIFY2(std::abs(hct.tone - tone) < 1e-9, qPrintable(QString::number(hct.tone, 'g', 17)));
    QCOMPARE(hexFromArgb(detail::solveHct(hct.hue, hct.chroma, hct.tone)), hexFromArgb(argb));
}

void TestMaterialColor::paletteTone_data() {
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::addColumn<uint32_t>("expected");
    for (const QJsonValue &value : reference_.value("paletteTones").toArray()) {
        const QJsonObject row = value.toObject();
        const double hue = row.value("hue").toDouble();
        const double chroma = row.value("chroma").toDouble();
        const double tone = row.value("tone").toDouble();
        QTest::addRow("h%g c%g t%g", hue, chroma, tone)
            << hue << chroma << tone << argbFromHex(row.value("argb").toString());
    }
}

// Requests beyond the sRGB gamut (chroma 200), greys, black and white, hues outside [0, 360),
// and tone 99 of yellow palettes, which is blended from 98 and 100 instead of solved.
void TestMaterialColor::paletteTone() {
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    QFETCH(uint32_t, expected);
    const detail::TonalPalette palette(hue, chroma);
    QCOMPARE(hexFromArgb(palette.tone(tone)), hexFromArgb(expected));
}

void TestMaterialColor::foregroundTone_data() {
    QTest::addColumn<double>("bgTone");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("expected");
    for (const QJsonValue &value : reference_.value("foregroundTones").toArray()) {
        const QJsonObject row = value.toObject();
        const double bgTone = row.value("bgTone").toDouble();
        const double ratio = row.value("ratio").toDouble();
        QTest::addRow("on %g for %g:1", bgTone, ratio)
            << bgTone << ratio << row.value("tone").toDouble();
    }
}

// Edge cases of picking the text side that the scheme rows do not reach: backgrounds around
// tone 60, where the preferred side flips, and ratios no tone can reach, where the lighter side
// wins a near tie.
void TestMaterialColor::foregroundTone() {
    QFETCH(double, bgTone);
    QFETCH(double, ratio);
    QFETCH(double, expected);
    const double tone = detail::foregroundTone(bgTone, ratio);
    QVERIFY2(std::abs(tone - expected) < 1e-9, qPrintable(QString::number(tone, 'g', 17)));
}

QTEST_APPLESS_MAIN(TestMaterialColor)
#include "test_material_color.moc"
