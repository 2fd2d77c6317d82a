// The QR encoder against libqrencode: the same symbol, module for module (version, format and
// version information, codeword placement, the mask the penalty rules choose), for texts of
// every version it makes and every error correction level; and its terminal drawing.
#include <QtTest>

#include <qrencode.h>

#include "core/qr_code.h"
#include "support/test_support.h"

using namespace velomere;

namespace {

QRecLevel libraryLevel(qr::Ecc level) {
    switch (level) {
        case qr::Ecc::L:
            return QR_ECLEVEL_L;
        case qr::Ecc::M:
            return QR_ECLEVEL_M;
        case qr::Ecc::Q:
            return QR_ECLEVEL_Q;
        default:
            return QR_ECLEVEL_H;
    }
}

// `length` bytes of every value, in an order that differs with `seed`.
QByteArray bytes(int length, int seed) {
    QByteArray out;
    for (int i = 0; i < length; ++i) out.append(char((i * 73 + seed * 31 + i / 7) % 256));
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(qr::Ecc)

class TestQrCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameSymbolAsLibqrencode_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qr::Ecc>("level");
        QTest::addColumn<int>("version");
        QTest::newRow("pairing text")
            << QByteArray("WIFI:T:ADB;S:studio-Ab3dE6gH;P:k2Lm9NpQ4rSt;;") << qr::Ecc::Q << 4;
        QTest::newRow("one byte") << QByteArray("A") << qr::Ecc::Q << 1;
        // Version 1 at Q holds 11 bytes; the twelfth needs version 2.
        QTest::newRow("fills version 1") << QByteArray(11, 'x') << qr::Ecc::Q << 1;
        QTest::newRow("one past version 1") << QByteArray(12, 'x') << qr::Ecc::Q << 2;
        // Two block lengths (version 5), version information (7 and up), a 16-bit length (10).
        QTest::newRow("blocks of two lengths") << bytes(60, 1) << qr::Ecc::Q << 5;
        QTest::newRow("version information") << bytes(80, 2) << qr::Ecc::Q << 7;
        QTest::newRow("largest at Q") << bytes(151, 3) << qr::Ecc::Q << 10;
        QTest::newRow("level L") << bytes(200, 4) << qr::Ecc::L << 9;
        QTest::newRow("level M") << bytes(100, 5) << qr::Ecc::M << 6;
        QTest::newRow("level H") << bytes(70, 6) << qr::Ecc::H << 8;
        static const char mixed[] = "S:caf\xc3\xa9\0;P:\xff\x80;;";
        QTest::newRow("UTF-8 and NUL bytes")
            << QByteArray(mixed, sizeof mixed - 1) << qr::Ecc::Q << 2;
    }
    void sameSymbolAsLibqrencode() {
        QFETCH(QByteArray, text);
        QFETCH(qr::Ecc, level);
        QFETCH(int, version);
        const std::optional<qr::QrCode> mine = qr::encode(text, level);
        QVERIFY(mine);
        QCOMPARE(mine->version, version);
        QRcode *theirs = QRcode_encodeData(int(text.size()),
                                           reinterpret_cast<const unsigned char *>(text.data()), 0,
                                           libraryLevel(level));
        QVERIFY(theirs);
        const auto release = qScopeGuard([theirs] { QRcode_free(theirs); });
        QCOMPARE(mine->version, theirs->version);
        QCOMPARE(mine->size, theirs->width);
        QStringList differ;
        for (int y = 0; y < mine->size; ++y) {
            for (int x = 0; x < mine->size; ++x) {
                const bool dark = (theirs->data[y * theirs->width + x] & 1) != 0;
                if (dark != mine->dark(x, y)) differ << QStringLiteral("(%1,%2)").arg(x).arg(y);
            }
        }
        QVERIFY2(differ.isEmpty(), qPrintable(QStringLiteral("mask %1, modules differ at %2")
                                                  .arg(mine->mask)
                                                  .arg(differ.mid(0, 10).join(' '))));
    }

    // Every length of every level up to version 10, as one sweep.
    void everyLengthMatches() {
        int compared = 0;
        for (const qr::Ecc level : {qr::Ecc::L, qr::Ecc::M, qr::Ecc::Q, qr::Ecc::H}) {
            for (int length = 1;; ++length) {
                const QByteArray text = bytes(length, length);
                const std::optional<qr::QrCode> mine = qr::encode(text, level);
                if (!mine) break;
                QRcode *theirs =
                    QRcode_encodeData(length, reinterpret_cast<const unsigned char *>(text.data()),
                                      0, libraryLevel(level));
                QVERIFY(theirs);
                bool same = theirs->width == mine->size;
                for (int i = 0; same && i < mine->size * mine->size; ++i)
                    same =
                        ((theirs->data[i] & 1) != 0) == mine->dark(i % mine->size, i / mine->size);
                QRcode_free(theirs);
                QVERIFY2(
                    same,
                    qPrintable(QStringLiteral("level %1, %2 bytes").arg(int(level)).arg(length)));
                ++compared;
            }
        }
        QVERIFY(compared > 700);
    }

    void tooLongForVersion10() {
        QVERIFY(!qr::encode(QByteArray(152, 'x'), qr::Ecc::Q));
        QVERIFY(!qr::encode(QByteArray(500, 'x'), qr::Ecc::L));
    }

    // Two modules a line in block characters, with the quiet zone all round; by default light
    // modules are the blocks (light text on a dark terminal).
    void terminalDrawing() {
        const std::optional<qr::QrCode> code = qr::encode("A");
        QVERIFY(code);
        const int side = code->size + 2 * qr::kQuietZone;  // 29 for version 1
        for (const bool inverted : {true, false}) {
            const QStringList lines =
                qr::toTerminalText(*code, inverted).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), (side + 1) / 2);
            for (const QString &line : lines) QCOMPARE(line.size(), side);
            const QChar quiet = inverted ? QChar(0x2588) : QChar(' ');
            QCOMPARE(lines.first(), QString(side, quiet));
            // The top-left finder's top row is dark: line 2 holds rows 4 and 5 (dark, then
            // the finder's light ring at x 1..5).
            const QString finderRows = lines[2].mid(qr::kQuietZone, 7);
            const QChar darkOverLight = inverted ? QChar(0x2584) : QChar(0x2580);
            const QChar darkOverDark = inverted ? QChar(' ') : QChar(0x2588);
            QCOMPARE(finderRows,
                     QString(darkOverDark) + QString(5, darkOverLight) + QString(darkOverDark));
        }
    }
};

VELOMERE_TEST_MAIN(TestQrCode)
#include "test_qr_code.moc"
