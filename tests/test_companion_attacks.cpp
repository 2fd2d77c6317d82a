// velomere-companion under clients that misbehave: slow, idle, oversized and guessing clients
// must not keep the app's own requests from being served, and odd names, long names and a kill
// in the middle of an upload must not break the folder. Every connection goes to 127.0.0.1,
// from addresses of 127.0.0.0/8 so that "other clients" have other addresses.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
// winsock2.h, then windows.h, come first.
#include <windows.h>
//
#include <psapi.h>
#else
#include <sys/socket.h>
#endif

#include "core/platform.h"
#include "support/companion_process.h"
#include "support/test_support.h"

using velomere::test::CompanionProcess;
namespace fs = std::filesystem;

namespace {

// A default Answer is also what parse() gives for bytes that are not a complete HTTP/1.1 head. The
// head keeps the status line and the fields but not the blank line that ends them, so each field,
// the last included, has "\r\n" before it.
struct Answer {
    int status = 0;  // 0: the connection closed without an answer
    QByteArray head;
    QByteArray body;
};

// "HTTP/1.1 " is 9 bytes long, so for "HTTP/1.1 200 OK" the three bytes from 9 are "200". The body
// is whatever followed the blank line, without a check against Content-Length.
Answer parse(const QByteArray &bytes) {
    Answer answer;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.1 ") || end < 0) return answer;
    answer.status = bytes.mid(9, 3).toInt();
    answer.head = bytes.left(end);
    answer.body = bytes.mid(end + 4);
    return answer;
}

// Binding before connecting fixes the address the server sees; port 0 lets the system pick a free
// one. The outcome is not reported: a connection that failed shows up later as an empty read,
// which parse() turns into status 0.
std::unique_ptr<QTcpSocket> connectFrom(const CompanionProcess &phone,
                                        const QString &from = QStringLiteral("127.0.0.1")) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(phone.port()));
    socket->waitForConnected(-1);
    return socket;
}

// Ends only when the server closes, so a request read this way either asks for "Connection: close"
// or expects a refusal that closes.
QByteArray readToClose(QTcpSocket &socket) {
    // The body is empty because the socket collects the bytes in its own buffer; the wait returns
    // false once the peer has closed.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(-1)) {
    }
    return socket.readAll();
}

// Reads one answer head (and what came with it) without waiting for the connection to close.
QByteArray readHead(QTcpSocket &socket) {
    QByteArray bytes;
    while (!bytes.contains("\r\n\r\n")) {
        // Buffered bytes are taken before waiting, since the wait is for new data and would hang
        // on a kept-alive connection whose answer has already arrived. If the peer closes first,
        // the partial bytes are returned and parse() reports 0.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(-1)) break;
        bytes += socket.readAll();
    }
    return bytes;
}

// A negative contentLength leaves the field out, while 0 is sent as a real length. "Connection:
// close" is what lets readToClose() finish.
QByteArray requestHead(const QByteArray &method, const QByteArray &target, const QByteArray &pin,
                       qint64 contentLength = -1) {
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: phone\r\nx-pin: " + pin +
                      "\r\nConnection: close\r\n";
    if (contentLength >= 0) head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    return head + "\r\n";
}

// One whole request on a connection of its own.
Answer request(const CompanionProcess &phone, const QByteArray &target,
               const QByteArray &pin = "1234", const QByteArray &method = "GET",
               const QByteArray &body = {}, const QString &from = QStringLiteral("127.0.0.1")) {
    auto socket = connectFrom(phone, from);
    // Only a POST announces a length. The write is just queued here; the wait inside readToClose()
    // sends it.
    socket->write(requestHead(method, target, pin, method == "POST" ? body.size() : -1) + body);
    return parse(readToClose(*socket));
}

// Sends what the client has to send, then only half-closes: the answers may still come.
void halfClose(QTcpSocket &socket) {
    socket.waitForBytesWritten(-1);
#ifdef _WIN32
    ::shutdown(SOCKET(socket.socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
#endif
}

// Milliseconds from sending a whole request on a connection of its own to its answer's end.
qint64 timedRequest(const CompanionProcess &phone, const QByteArray &pin, const QString &from,
                    int *status) {
    auto socket = connectFrom(phone, from);
    QElapsedTimer timer;
    timer.start();
    socket->write(requestHead("GET", "/ping?", pin));
    *status = parse(readToClose(*socket)).status;
    return timer.elapsed();
}

qint64 median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Slashes are escaped too, so a whole path fits in one query value: "/sdcard/a" becomes
// "%2Fsdcard%2Fa". Characters outside ASCII are escaped as their UTF-8 bytes.
QByteArray encoded(const QString &text) {
    return QUrl::toPercentEncoding(text);
}

// The memory the process `pid` holds in RAM, in KiB; -1 when the system does not tell.
long residentKiB(qint64 pid) {
#ifdef _WIN32
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) return -1;
    PROCESS_MEMORY_COUNTERS counters{};
    const BOOL known = ::K32GetProcessMemoryInfo(process, &counters, sizeof counters);
    ::CloseHandle(process);
    return known ? long(counters.WorkingSetSize / 1024) : -1;
#else
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
#endif
}

// Hidden entries are included so that a leftover partial file is counted even under a dot name.
// Sorting by name makes two snapshots comparable as lists.
QStringList hiddenAndAll(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The names and contents of a ZIP archive held in memory.
QMap<QString, QByteArray> unzip(const QByteArray &bytes) {
    QMap<QString, QByteArray> entries;
    zip_error_t error;
    // The 0 tells libzip not to free the buffer. The archive reads straight from the caller's
    // bytes, which must therefore outlive it.
    zip_source_t *source =
        zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // Bytes that are not an archive give an empty map, so the caller's check of the entry count
    // fails.
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        // Sized to the uncompressed length up front; an entry that cannot be opened stays as that
        // many zero bytes.
        QByteArray content(qsizetype(stat.size), '\0');
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (file) {
            zip_fread(file, content.data(), stat.size);
            zip_fclose(file);
        }
        // Two entries with one name would collapse into one here, so the map's size counts
        // distinct names.
        entries.insert(QString::fromUtf8(stat.name), content);
    }
    // Discarding frees the archive together with its source and writes nothing back.
    zip_discard(archive);
    return entries;
}

}  // namespace

class TestCompanionAttacks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyFileDownloadsEnd() {
        CompanionProcess phone;
        phone.put("empty.bin", "");
        QVERIFY(phone.start());
        // Each connection stays open after its answer: only the length says the answer ended.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 40; ++i) {
            auto socket = connectFrom(phone);
            // Written by hand because requestHead() would ask for the connection to be closed, and
            // this one has to stay open.
            socket->write(
                "GET /download?path=%2Fsdcard%2Fempty.bin HTTP/1.1\r\nx-pin: 1234\r\n\r\n");
            const Answer answer = parse(readHead(*socket));
            QCOMPARE(answer.status, 200);
            // The leading line break ties the match to the start of a field.
            QVERIFY2(answer.head.contains("\r\nContent-Length: 0"), answer.head.constData());
            QVERIFY(answer.body.isEmpty());
            held.push_back(std::move(socket));
        }
        QCOMPARE(request(phone, "/ping?").status, 200);
        QCOMPARE(request(phone, "/download?path=%2Fsdcard%2Fempty.bin").status, 200);
    }

    void normalClientServedBesideSlowConnections_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("heldAtLeast");
        // Stops inside the PIN field with no blank line, so the server keeps waiting for the rest
        // of the head.
        const QByteArray partial = "GET /ping? HTTP/1.1\r\nx-pin: 12";
        QTest::newRow("50 idle, same address") << 50 << 0 << QByteArray() << 50;
        QTest::newRow("50 half-sent heads, same address") << 50 << 0 << partial << 50;
        QTest::newRow("200 half-sent heads from one other address") << 200 << 1 << partial << 100;
        QTest::newRow("1100 half-sent heads from eleven addresses") << 1100 << 11 << partial << 900;
    }
    void normalClientServedBesideSlowConnections() {
        QFETCH(int, count);
        QFETCH(int, addresses);
        QFETCH(QByteArray, sent);
        QFETCH(int, heldAtLeast);
        CompanionProcess phone;
        phone.put("a.txt", "a");
        QVERIFY(phone.start());
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < count; ++i) {
            const QString from = addresses == 0
                                     ? QStringLiteral("127.0.0.1")
                                     : QStringLiteral("127.0.1.%1").arg(1 + i % addresses);
            slow.push_back(connectFrom(phone, from));
            if (!sent.isEmpty()) {
                slow.back()->write(sent);
                // Pushes the bytes out now. No event loop runs in this loop, so they would
                // otherwise stay in the socket's buffer and the connection would look idle.
                slow.back()->waitForBytesWritten(-1);
            }
        }

        const Answer ping = request(phone, "/ping?");
        QCOMPARE(ping.status, 200);
        const Answer listing = request(phone, "/list?path=%2Fsdcard");
        QCOMPARE(listing.status, 200);
        QCOMPARE(QJsonDocument::fromJson(listing.body).array().size(), 1);

        // The slow connections were really held open meanwhile, not turned away.
        QCoreApplication::processEvents();
        int open = 0;
        for (const auto &socket : slow) {
            // A zero wait polls the socket. Its state changes only when Qt looks at it, so without
            // this a connection closed by the server would still count as open.
            socket->waitForReadyRead(0);
            if (socket->state() == QAbstractSocket::ConnectedState) ++open;
        }
        QVERIFY2(open >= heldAtLeast, qPrintable(QString::number(open)));
    }

    // "before" is sent in one piece and "trickled" one byte per round. No trickled text contains a
    // blank line, so its head never completes. The shortest non-empty one is 410 bytes, more than
    // the 400 rounds of the loop, so no byte is sent twice.
    void slowHeadsAreCutAtTheirDeadline_data() {
        QTest::addColumn<QByteArray>("trickled");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("idle") << QByteArray() << QByteArray();
        QTest::newRow("a head one byte at a time")
            << QByteArray("x-filler: " + QByteArray(400, 'f'))
            << QByteArray("GET /ping? HTTP/1.1\r\n");
        QTest::newRow("a second head on a kept-alive connection, one byte at a time")
            << QByteArray("GET /ping? HTTP/1.1\r\nx-filler: " + QByteArray(400, 'f'))
            << QByteArray("GET /ping? HTTP/1.1\r\nx-pin: 1234\r\n\r\n");
    }
    void slowHeadsAreCutAtTheirDeadline() {
        QFETCH(QByteArray, trickled);
        QFETCH(QByteArray, before);
        CompanionProcess phone({}, QStringLiteral("1234"), {"--head-timeout-ms", "300"});
        QVERIFY(phone.start());
        auto socket = connectFrom(phone);
        socket->write(before);
        // When "before" is a complete request, its answer is read first; the trickled bytes then
        // belong to a second head on the same connection.
        if (before.endsWith("\r\n\r\n")) QCOMPARE(parse(readHead(*socket)).status, 200);
        // Each byte comes well within any per-read time-out; only a deadline for the whole head
        // ends this. The loop is bounded far beyond that deadline.
        for (int i = 0; i < 400 && socket->state() == QAbstractSocket::ConnectedState; ++i) {
            if (!trickled.isEmpty()) {
                socket->write(trickled.mid(i % trickled.size(), 1));
                socket->waitForBytesWritten(-1);
            }
            // Paces the bytes and also notices the server closing. At up to 50 ms a round, 400
            // rounds allow about 20 s against a deadline of 300 ms.
            socket->waitForReadyRead(50);
        }
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // Every row carries the right PIN, so the expected status comes from the shape of the head and
    // not from a 401.
    void badHeadsAreRefused_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        const QByteArray pin = "x-pin: 1234\r\n";
        QTest::newRow("long request line")
            << "GET /ping?" + QByteArray(20000, 'a') + " HTTP/1.1\r\n" + pin + "\r\n"
            << 414;
        QTest::newRow("one huge header field")
            << "GET /ping? HTTP/1.1\r\n" + pin + "x-big: " + QByteArray(200000, 'b') + "\r\n\r\n"
            << 431;
        // 200 fields of 9 to 11 bytes come to about 2 KB, a hundredth of the huge field above, so
        // this row is about their number rather than their size.
        QByteArray many = "GET /ping? HTTP/1.1\r\n" + pin;
        for (int i = 0; i < 200; ++i) many += "x-n" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("many header fields") << many + "\r\n" << 431;
        // The body is a complete chunked one, a single byte "x" and the closing zero chunk, so the
        // refusal is not caused by missing data.
        QTest::newRow("chunked body") << "POST /upload?dir=%2Fsdcard&name=c HTTP/1.1\r\n" + pin +
                                             "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"
                                      << 501;
        // The escape "%2" is followed by a space and so has just one hex digit.
        QTest::newRow("broken percent escape")
            << "GET /list?path=%2Fsd%2 HTTP/1.1\r\n" + pin + "\r\n"
            << 400;
        QTest::newRow("no version") << "GET /ping?\r\n" + pin + "\r\n" << 400;
    }
    void badHeadsAreRefused() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        CompanionProcess phone;
        QVERIFY(phone.start());
        auto socket = connectFrom(phone);
        socket->write(head);
        // None of these heads asks for a close, so this read returns only because the server
        // closes after refusing.
        const Answer answer = parse(readToClose(*socket));
        QCOMPARE(answer.status, status);
        // "c" is the name in the chunked upload; a refused upload must not create it.
        QVERIFY(!QFileInfo::exists(phone.root() + "/c"));
        QCOMPARE(request(phone, "/ping?").status, 200);
    }

    void headerFloodsDoNotGrowMemory() {
        if (residentKiB(QCoreApplication::applicationPid()) <= 0)
            QSKIP("this system does not tell a process's resident memory");
        CompanionProcess phone;
        QVERIFY(phone.start());
        QCOMPARE(request(phone, "/ping?").status, 200);
        const long before = residentKiB(phone.processId());
        QVERIFY(before > 0);
        // 20 connections that each try to send 16 MiB of header fields before any PIN check.
        std::vector<std::unique_ptr<QTcpSocket>> floods;
        for (int i = 0; i < 20; ++i) {
            floods.push_back(connectFrom(phone, QStringLiteral("127.0.2.%1").arg(i + 1)));
            floods.back()->write("GET /ping? HTTP/1.1\r\n");
        }
        const QByteArray field = "x-flood: " + QByteArray(1000, 'f') + "\r\n";
        QByteArray piece;
        for (int i = 0; i < 64; ++i) piece += field;
        qint64 refused = 0;
        for (auto &socket : floods) {
            for (int i = 0; i < 256 && socket->state() == QAbstractSocket::ConnectedState; ++i) {
                socket->write(piece);
                socket->waitForBytesWritten(-1);
            }
            if (socket->state() != QAbstractSocket::ConnectedState) ++refused;
        }
        QCOMPARE(refused, qint64(floods.size()));
        QCOMPARE(request(phone, "/ping?").status, 200);
        const long after = residentKiB(phone.processId());
        QVERIFY2(after - before < 16 * 1024,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
    }

    void wrongPinsWaitOnlyForTheirOwnAddress() {
        CompanionProcess phone({}, QStringLiteral("1234"), {"--wrong-pin-interval-ms", "200"});
        QVERIFY(phone.start());
        std::vector<std::unique_ptr<QTcpSocket>> guesses;
        // The guesses run from 1000 to 1029 and so never hit 1234. They all come from one address
        // and are sent without waiting for answers.
        for (int i = 0; i < 30; ++i) {
            guesses.push_back(connectFrom(phone, QStringLiteral("127.0.3.1")));
            guesses.back()->write(requestHead("GET", "/ping?", QByteArray::number(1000 + i)));
            guesses.back()->waitForBytesWritten(-1);
        }
        // A right PIN, and a wrong one from another address, do not queue behind the guesser.
        QCOMPARE(request(phone, "/ping?").status, 200);
        QCOMPARE(request(phone, "/ping?", "4321", "GET", {}, QStringLiteral("127.0.3.2")).status,
                 401);
        int answeredGuesses = 0;
        for (const auto &socket : guesses) {
            socket->waitForReadyRead(0);
            // The answers are only counted, not read, so they are still in the buffer for
            // readToClose() below.
            if (socket->bytesAvailable() > 0) ++answeredGuesses;
        }
        // Had they queued behind the guesser, all 30 guesses would have been answered first.
        QVERIFY2(answeredGuesses < 15, qPrintable(QString::number(answeredGuesses)));
        // Every guess is still answered, each with a refusal.
        for (const auto &socket : guesses) QCOMPARE(parse(readToClose(*socket)).status, 401);
        QCOMPARE(request(phone, "/ping?").status, 200);
    }

    void rightAndWrongPinsAreAnsweredOnOneSchedule() {
        CompanionProcess phone({}, QStringLiteral("1234"), {"--wrong-pin-interval-ms", "300"});
        QVERIFY(phone.start());
        // Each check from an address of its own, which has not proven the PIN before.
        QList<qint64> right, wrong;
        for (int i = 1; i <= 8; ++i) {
            int status = 0;
            right.append(timedRequest(phone, "1234", QStringLiteral("127.0.7.%1").arg(i), &status));
            QCOMPARE(status, 200);
            wrong.append(timedRequest(phone, "4321", QStringLiteral("127.0.8.%1").arg(i), &status));
            QCOMPARE(status, 401);
        }
        const QString figures = QStringLiteral("right %1 ms (fastest %2), wrong %3 ms (fastest %4)")
                                    .arg(median(right))
                                    .arg(*std::min_element(right.begin(), right.end()))
                                    .arg(median(wrong))
                                    .arg(*std::min_element(wrong.begin(), wrong.end()));
        // No answer, right or wrong, comes before the paced delay: a right PIN admitted at once
        // would tell every quick answer as "right" and every missing one as "wrong".
        QVERIFY2(*std::min_element(right.begin(), right.end()) >= 240, qPrintable(figures));
        QVERIFY2(*std::min_element(wrong.begin(), wrong.end()) >= 240, qPrintable(figures));
        QVERIFY2(median(right) * 2 >= median(wrong), qPrintable(figures));
    }

    void wrongPinsAreBoundedOverall() {
        // The default pacing: two checks a second per address, ten a second overall.
        CompanionProcess phone;
        QVERIFY(phone.start());
        constexpr int kAddresses = 30, kEach = 2, kGuesses = kAddresses * kEach;
        std::vector<std::unique_ptr<QTcpSocket>> guesses;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kGuesses; ++i) {
            guesses.push_back(
                connectFrom(phone, QStringLiteral("127.0.9.%1").arg(1 + i % kAddresses)));
            guesses.back()->write(requestHead("GET", "/ping?", QByteArray::number(5000 + i)));
            guesses.back()->waitForBytesWritten(-1);
        }
        // A newcomer waits for one turn of each guessing address, not behind every guess: at
        // most 30 more guesses are answered before it (a few more for those under way).
        auto answered = [&guesses] {
            int count = 0;
            for (const auto &socket : guesses) {
                socket->waitForReadyRead(0);
                if (socket->bytesAvailable() > 0) ++count;
            }
            return count;
        };
        const int answeredBefore = answered();
        QCOMPARE(request(phone, "/ping?", "1234", "GET", {}, QStringLiteral("127.0.10.1")).status,
                 200);
        const int answeredMeanwhile = answered() - answeredBefore;
        QVERIFY2(answeredMeanwhile <= kAddresses + 8,
                 qPrintable(QString::number(answeredMeanwhile)));
        for (const auto &socket : guesses) QCOMPARE(parse(readToClose(*socket)).status, 401);
        // Ten a second after the first second's ten, whatever the number of addresses: with
        // pacing per address only, the 30 addresses had all their guesses answered in a second.
        const double seconds = timer.elapsed() / 1000.0;
        const double least = (kGuesses - 10) / 10.0;
        QVERIFY2(seconds >= 0.8 * least, qPrintable(QStringLiteral("%1 s").arg(seconds)));
    }

    void aDownloadIsOneWholeFile() {
        CompanionProcess phone;
        const QByteArray small(1000, 'a'), large(3000, 'b');
        phone.put("photo.jpg", small);
        QVERIFY(phone.start());
        QCOMPARE(request(phone, "/ping?").status, 200);  // this address proves the PIN
        const fs::path root = phone.root().toStdString();
        std::ofstream(root / "small.part", std::ios::binary) << small.toStdString();
        std::ofstream(root / "large.part", std::ios::binary) << large.toStdString();
        // Another writer gives the name a new file again and again, as finished uploads do.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 2'000'000 && !stop; ++i) {
                const fs::path next = root / (i % 2 ? "next-small" : "next-large");
                std::error_code error;
                fs::copy_file(root / (i % 2 ? "small.part" : "large.part"), next,
                              fs::copy_options::overwrite_existing, error);
                fs::rename(next, root / "photo.jpg", error);
            }
        });
        // On kept-alive connections, so that many downloads meet the writer's renames.
        int mixed = 0;
        QByteArray example;
        constexpr int kDownloads = 2000;
        auto socket = connectFrom(phone);
        for (int i = 0; i < kDownloads; ++i) {
            if (socket->state() != QAbstractSocket::ConnectedState) socket = connectFrom(phone);
            socket->write(
                "GET /download?path=%2Fsdcard%2Fphoto.jpg HTTP/1.1\r\nx-pin: 1234\r\n\r\n");
            const Answer answer = parse(readHead(*socket));
            const QByteArray field = "\r\nContent-Length: ";
            const qsizetype at = answer.head.indexOf(field) + field.size();
            const qsizetype length =
                answer.head.mid(at, answer.head.indexOf('\r', at) - at).toLongLong();
            QByteArray body = answer.body;
            while (body.size() < length &&
                   (socket->bytesAvailable() > 0 || socket->waitForReadyRead(-1)))
                body += socket->read(length - body.size());
            if (answer.status == 200 && (body == small || body == large)) continue;
            ++mixed;
            example = answer.head.left(12) + ", " + QByteArray::number(length) +
                      " bytes promised, " + QByteArray::number(body.size()) + " sent";
        }
        stop = true;
        writer.join();
        QVERIFY2(mixed == 0, qPrintable(QStringLiteral("%1 of %2, e.g. %3")
                                            .arg(mixed)
                                            .arg(kDownloads)
                                            .arg(QString::fromUtf8(example))));
    }

    void reservedNamesAreRefusedEverywhere_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("move onto a partial upload's name")
            << QByteArray("/move?from=%2Fsdcard%2Fnotes.txt&to=%2Fsdcard%2F.velomere-part-notes");
        QTest::newRow("move onto the trash folder's name")
            << QByteArray("/move?from=%2Fsdcard%2Fnotes.txt&to=%2Fsdcard%2F.VelomereTrash");
        QTest::newRow("folder with a partial upload's name")
            << QByteArray("/mkdir?path=%2Fsdcard%2F.velomere-part-x");
        QTest::newRow("folder below one with a partial upload's name")
            << QByteArray("/mkdir?path=%2Fsdcard%2F.velomere-part-x%2Finside");
        QTest::newRow("upload with a partial upload's name")
            << QByteArray("/upload?dir=%2Fsdcard&name=.velomere-part-notes");
    }
    void reservedNamesAreRefusedEverywhere() {
        QFETCH(QByteArray, target);
        CompanionProcess phone;
        phone.put("notes.txt", "notes");
        QVERIFY(phone.start());
        const bool upload = target.startsWith("/upload");
        const Answer answer =
            request(phone, target, "1234", upload ? "POST" : "GET", upload ? "new" : QByteArray());
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.body, "that name is kept for the phone's own use");
        QCOMPARE(hiddenAndAll(phone.root()), QStringList{"notes.txt"});
        // The next start keeps it too.
        phone.stop();
        QVERIFY(phone.start());
        const Answer listing = request(phone, "/list?path=%2Fsdcard");
        QCOMPARE(QJsonDocument::fromJson(listing.body).array().size(), 1);
        // The trash folder itself is still made the way the app makes it.
        QCOMPARE(request(phone, "/mkdir?path=%2Fsdcard%2F.VelomereTrash").status, 200);
    }

    void pipelinedRequestsAreAnsweredAtOnce_data() {
        QTest::addColumn<bool>("halfClosed");
        QTest::newRow("connection kept open") << false;
        QTest::newRow("client half-closed after sending") << true;
    }
    void pipelinedRequestsAreAnsweredAtOnce() {
        QFETCH(bool, halfClosed);
        CompanionProcess phone;
        QVERIFY(phone.start());
        QCOMPARE(request(phone, "/ping?").status, 200);  // this address proves the PIN
        constexpr int kRequests = 20;
        const QByteArray one = "GET /ping? HTTP/1.1\r\nHost: phone\r\nx-pin: 1234\r\n\r\n";

        // The same requests one after another on one connection: the pace to compare with.
        auto reference = connectFrom(phone);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kRequests; ++i) {
            reference->write(one);
            QCOMPARE(parse(readHead(*reference)).status, 200);
        }
        const qint64 oneByOne = timer.elapsed();

        auto socket = connectFrom(phone);
        timer.restart();
        QByteArray all;
        for (int i = 0; i < kRequests; ++i) all += one;
        socket->write(all + "GET /ping? HTTP/1.1\r\nx-pin: 1234\r\nConnection: close\r\n\r\n");
        if (halfClosed) halfClose(*socket);
        const QByteArray answers = readToClose(*socket);
        const qint64 pipelined = timer.elapsed();
        QCOMPARE(answers.count("HTTP/1.1 200 OK"), kRequests + 1);
        // Generous: the server that waited for its poll took a second per request.
        QVERIFY2(
            pipelined < 10 * oneByOne + 3000,
            qPrintable(
                QStringLiteral("%1 ms pipelined, %2 ms one by one").arg(pipelined).arg(oneByOne)));
    }

    void aHalfClosedClientGetsItsRefusal() {
        CompanionProcess phone;
        QVERIFY(phone.start());
        auto socket = connectFrom(phone, QStringLiteral("127.0.11.1"));
        socket->write(requestHead("GET", "/ping?", "4321"));
        halfClose(*socket);
        const Answer answer = parse(readToClose(*socket));
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.body, "wrong PIN");
    }

    void anUploadNeverReplacesANameTakenMeanwhile_data() {
        QTest::addColumn<bool>("existedBefore");
        QTest::addColumn<bool>("folder");
        QTest::newRow("a file appeared") << false << false;
        QTest::newRow("a folder appeared") << false << true;
        QTest::newRow("the file there was replaced") << true << false;
    }
    void anUploadNeverReplacesANameTakenMeanwhile() {
        QFETCH(bool, existedBefore);
        QFETCH(bool, folder);
        CompanionProcess phone;
        if (existedBefore) phone.put("clip.mp4", "the file the upload may replace");
        QVERIFY(phone.start());
        QCOMPARE(request(phone, "/ping?").status, 200);
        auto upload = connectFrom(phone);
        const QByteArray body(256 * 1024, 'u');
        upload->write(
            requestHead("POST", "/upload?dir=%2Fsdcard&name=clip.mp4", "1234", body.size()) +
            body.left(64 * 1024));
        upload->waitForBytesWritten(-1);
        // Bounded: the partial file appears as soon as the server reads the body.
        for (int i = 0; i < 6000 && hiddenAndAll(phone.root()).size() < (existedBefore ? 2 : 1);
             ++i)
            QThread::msleep(10);
        // Another client's upload or move takes the name meanwhile.
        const QString target = phone.root() + "/clip.mp4";
        if (folder) {
            QVERIFY(QDir().mkpath(target + "/kept"));
        } else {
            phone.put("incoming", "what another client put there meanwhile");
            // Over the file there, in one step (C's rename() replaces nothing on Windows).
            std::error_code error;
            fs::rename(fs::path((phone.root() + "/incoming").toStdU16String()),
                       fs::path(target.toStdU16String()), error);
            QVERIFY2(!error, error.message().c_str());
        }
        upload->write(body.mid(64 * 1024));
        const Answer answer = parse(readToClose(*upload));
        QCOMPARE(answer.status, 409);
        if (folder) {
            QVERIFY(QFileInfo(target + "/kept").isDir());
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), "what another client put there meanwhile");
        }
        QCOMPARE(hiddenAndAll(phone.root()), QStringList{"clip.mp4"});  // no partial file left
    }

    void namesThatAreNotUtf8StayReachable_data() {
        QTest::addColumn<QByteArray>("diskName");
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt");
        QTest::newRow("lone continuation byte") << QByteArray("\x80x");
        QTest::newRow("cut sequence at the end") << QByteArray("photo\xe2\x82");
        // A real character of the range used for the escapes must not be mistaken for one.
        QTest::newRow("private-use character") << QByteArray("caf\xef\x9f\xa9.txt");
    }
    void namesThatAreNotUtf8StayReachable() {
        QFETCH(QByteArray, diskName);
        const bool utf8 = QUtf8StringView(diskName).isValidUtf8();
        if (!utf8 && velomere::platform::current() == velomere::platform::Os::Windows)
            QSKIP("names are UTF-16 text on Windows: none is made of bytes that are not UTF-8");
        CompanionProcess phone;
        phone.put("ok.txt", "ok");
        const fs::path odd = fs::path(phone.root().toStdU16String()) /
                             (utf8 ? fs::path(QString::fromUtf8(diskName).toStdU16String())
                                   : fs::path(diskName.toStdString()));
        std::ofstream(odd, std::ios::binary) << "odd";
        // A neighbour whose name is the other reading of the same bytes, where one exists.
        phone.put(QStringLiteral("caf\u00e9.txt"), "neighbour");
        QVERIFY(phone.start());

        const Answer listing = request(phone, "/list?path=%2Fsdcard");
        QCOMPARE(listing.status, 200);
        QJsonParseError error;
        const QJsonArray entries = QJsonDocument::fromJson(listing.body, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(entries.size(), 3);
        QString oddPath;
        QSet<QString> names;
        for (const auto &value : entries) {
            const QJsonObject entry = value.toObject();
            names.insert(entry.value("name").toString());
            if (entry.value("size").toInt() == 3) oddPath = entry.value("path").toString();
        }
        QCOMPARE(names.size(), 3);
        QVERIFY(names.contains("ok.txt"));
        QVERIFY(!oddPath.isEmpty());

        const Answer download = request(phone, "/download?path=" + encoded(oddPath));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, "odd");

        const Answer archive = request(phone, "/zip?path=%2Fsdcard");
        QCOMPARE(archive.status, 200);
        const auto archived = unzip(archive.body);
        QCOMPARE(archived.size(), 3);
        QCOMPARE(archived.value(oddPath.section('/', -1)), "odd");
        QCOMPARE(archived.value("ok.txt"), "ok");

        QCOMPARE(request(phone, "/delete?path=" + encoded(oddPath)).status, 200);
        QVERIFY(!fs::exists(odd));
        QCOMPARE(hiddenAndAll(phone.root()).size(), 2);
    }

    // Linux file systems commonly allow 255 bytes, not characters, per name: 251 + 4 fits exactly,
    // 125 two-byte characters + 4 make 254, and 252 + 4 is one too many. A temporary name longer
    // than the final one could break the limit even where the final name fits.
    void longNamesUpload_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("250 bytes") << QString(246, 'n') + ".txt" << 200;
        QTest::newRow("255 bytes") << QString(251, 'n') + ".txt" << 200;
        QTest::newRow("254 bytes of two-byte characters")
            << QString(125, QChar(0xe9)) + ".txt" << 200;
        QTest::newRow("256 bytes") << QString(252, 'n') + ".txt" << 500;
    }
    void longNamesUpload() {
        QFETCH(QString, name);
        QFETCH(int, status);
        CompanionProcess phone;
        QVERIFY(phone.start());
        const Answer answer =
            request(phone, "/upload?dir=%2Fsdcard&name=" + encoded(name), "1234", "POST", "long");
        QCOMPARE(answer.status, status);
        // A failed upload must leave the folder empty, hidden files included.
        const QStringList expected = status == 200 ? QStringList{name} : QStringList{};
        QCOMPARE(hiddenAndAll(phone.root()), expected);
        if (status != 200) return;
        QFile file(phone.root() + '/' + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "long");
    }

    void killMidUploadLeavesNothingListed() {
        CompanionProcess phone;
        phone.put("kept.txt", "kept");
        QVERIFY(phone.start());
        auto upload = connectFrom(phone);
        upload->write(requestHead("POST", "/upload?dir=%2Fsdcard&name=big.bin", "1234", 1 << 20) +
                      QByteArray(64 * 1024, 'b'));
        upload->waitForBytesWritten(-1);
        // Bounded: the partial file appears as soon as the server reads the body.
        for (int i = 0; i < 6000 && hiddenAndAll(phone.root()).size() < 2; ++i) QThread::msleep(10);
        const QStringList during = hiddenAndAll(phone.root());
        QCOMPARE(during.size(), 2);
        const Answer listing = request(phone, "/list?path=%2Fsdcard");
        QCOMPARE(listing.status, 200);
        QCOMPARE(QJsonDocument::fromJson(listing.body).array().size(), 1);

        phone.kill();
        QCOMPARE(hiddenAndAll(phone.root()), during);  // the kill left the partial file
        QVERIFY(phone.start());
        QCOMPARE(hiddenAndAll(phone.root()), QStringList{"kept.txt"});
        const Answer after = request(phone, "/list?path=%2Fsdcard");
        QCOMPARE(after.status, 200);
        QCOMPARE(QJsonDocument::fromJson(after.body).array().size(), 1);
    }
};

// The .moc include comes after the class because the code moc generates needs the full definition
// of a Q_OBJECT class, and this one is in no header.
VELOMERE_TEST_MAIN(TestCompanionAttacks)
#include "test_companion_attacks.moc"
