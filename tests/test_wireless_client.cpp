// The Wi-Fi client against a real velomere-companion on loopback, and against a small server
// with crafted answers where the exact bytes on the wire or odd answers matter.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/errors.h"
#include "data/wireless/wireless_client.h"
#include "data/wireless/zip_stream.h"
#include "support/companion_process.h"
#include "support/raw_http_server.h"
#include "support/test_support.h"
#include "support/zip_archive.h"

using namespace velomere;
using velomere::test::await;
using velomere::test::CompanionProcess;
using velomere::test::failureOf;
using velomere::test::RawHttpServer;

namespace {

// The base URL goes through companionBaseUrl just as a typed address would. A test may call a
// request straight on the returned temporary: the shared pointer lives to the end of the full
// expression, so the client outlasts the await written around it. A test that needs the client
// afterwards, or changes its settings, keeps it in a variable.
std::shared_ptr<WirelessClient> clientFor(const QString &address, const QString &pin = "1234") {
    return std::make_shared<WirelessClient>(companionBaseUrl(address), pin);
}

// Writes `content` to `name` in `dir`; answers the file's path.
QString fileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &content = {}) {
    QFile file(dir.filePath(name));
    // Empty content is no failure: write() answers 0, which equals the size, and an empty file is
    // left behind. An empty path comes back when the file cannot be opened or takes fewer bytes
    // than asked. The QFile closes as the function returns, so the bytes are on disk before a
    // caller uploads them.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return {};
    return file.fileName();
}

// "socket" or "protocol" for a network failure, else "other" or "none".
template <typename T>
QString networkFailureKind(QCoro::Task<T> &&task) {
    try {
        // The task's exception comes out where it is awaited, so the await has to sit inside the
        // try. A result, if there is one, is dropped.
        await(std::move(task));
    } catch (const NetworkException &error) {
        // Anything that is not the socket kind counts as "protocol" here. This handler must stand
        // before the catch-all, which would otherwise turn a network failure into "other".
        return error.kind() == NetworkException::Kind::Socket ? "socket" : "protocol";
    } catch (...) {
        return "other";
    }
    return "none";
}

// A ZIP archive with entries written exactly as named; a name ending in "@link" becomes a
// symbolic link entry. Stored entries are read as the archive streams in, compressed ones from
// a file once it has arrived.
QByteArray makeArchive(const QStringList &names, bool stored = false,
                       const QByteArray &content = "content") {
    QList<test::ZipEntry> entries;
    // The name is a copy because the marker is cut off it: "ok/link@link" loses its last five
    // characters and is written as the link entry "ok/link". The entries keep the order of
    // `names`, which matters to tests that expect a failure text to name them in that order.
    for (QString name : names) {
        const bool link = name.endsWith("@link");
        if (link) name.chop(5);
        entries.append({name, content, link, stored});
    }
    return test::zipArchive(entries);
}

// The names of every file below `dir`, hidden ones included.
QStringList filesBelow(const QString &dir) {
    QStringList names;
    // Folders are walked but not listed, so an empty folder does not show in the result; tests
    // that care about folders use entryList instead. The paths are relative to `dir`, and a `dir`
    // that does not exist gives an empty list.
    QDirIterator walk(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) names.append(QDir(dir).relativeFilePath(walk.next()));
    // The iterator promises no order, so the names are sorted to let tests compare against a fixed
    // list.
    names.sort();
    return names;
}

}  // namespace

// The class holds no state: each test builds the servers, clients and temporary folders it needs,
// so tests can run alone or in any order. Qt Test calls a slot ending in _data first and then runs
// its namesake once per row, so a column's name and type must match the QFETCH that reads it.
class TestWirelessClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void baseUrlFromTypedAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("host and port") << "192.168.1.50:7321"
                                       << "http://192.168.1.50:7321";
        QTest::newRow("spaces around") << "  10.0.0.2:7321 \t"
                                       << "http://10.0.0.2:7321";
        QTest::newRow("https kept") << "https://phone.local:7321"
                                    << "https://phone.local:7321";
        QTest::newRow("http kept") << "http://10.0.0.2:1"
                                   << "http://10.0.0.2:1";
    }
    void baseUrlFromTypedAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, baseUrl);
        QCOMPARE(companionBaseUrl(typed), baseUrl);
    }

    void queryEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved kept") << "aZ09-._~" << QByteArray("path=aZ09-._~");
        // A space becomes "+", as in form encoding, so a real plus sign in a path has to travel as
        // %2B (next row) or the phone would read it as a space.
        QTest::newRow("slash and space") << "/My Files/x" << QByteArray("path=%2FMy+Files%2Fx");
        QTest::newRow("reserved") << "&=+?#%" << QByteArray("path=%26%3D%2B%3F%23%25");
        // Each UTF-8 byte is escaped on its own: é is the two bytes C3 A9, the emoji the four
        // bytes F0 9F 98 80.
        QTest::newRow("utf-8") << QString::fromUtf8("é😀") << QByteArray("path=%C3%A9%F0%9F%98%80");
        // An empty value leaves the bare key, without an equals sign.
        QTest::newRow("empty value") << "" << QByteArray("path");
    }
    void queryEncoding() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(WirelessClient::encodeQuery({{"path", value}}), encoded);
        // And so it goes on the wire, unchanged by URL handling.
        RawHttpServer server;
        // An empty array is a valid listing, so list() succeeds and the test can look at the
        // request alone.
        server.answerWith(200, "[]");
        auto client = clientFor(server.address());
        await(client->list(value));
        QCOMPARE(server.requests().at(0).target(), "/list?" + encoded);
    }

    // A listing far larger than the reply's read buffer arrives whole.
    void aHundredThousandEntriesLoad() {
        QByteArray json = "[";
        for (int i = 0; i < 100000; ++i) {
            if (i > 0) json += ',';
            // Both %1 markers take the index and %2 takes ten times the index, so the last entry,
            // 99999, is IMG_99999.jpg with size 999990. At about 116 bytes an entry the body comes
            // to more than 11 MB.
            json += QStringLiteral(R"({"name":"IMG_%1.jpg","path":"/storage/emulated/0/DCIM/)"
                                   R"(IMG_%1.jpg","isDir":false,"size":%2,"modified":null})")
                        .arg(i)
                        .arg(qint64(i) * 10)
                        .toUtf8();
        }
        json += ']';
        RawHttpServer server;
        server.answerWith(200, json);
        auto client = clientFor(server.address());
        const FileEntries entries = await(client->list("/storage/emulated/0/DCIM"));
        QCOMPARE(entries.size(), 100000);
        QCOMPARE(entries.last().name, "IMG_99999.jpg");
        QCOMPARE(entries.last().size, 999990);
    }

    // A listing past the limit fails in plain words before it fills the memory, whether or
    // not the answer announced its size.
    void listingBeyondTheLimitFails_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("with Content-Length") << true;
        QTest::newRow("without") << false;
    }
    void listingBeyondTheLimitFails() {
        QFETCH(bool, announced);
        QByteArray json = "[";
        // One entry is 70 bytes long, so the body is 100 times 70, plus 99 commas and two
        // brackets: 7101 bytes, well past the 4096 set further down.
        for (int i = 0; i < 100; ++i)
            json += QByteArray(i > 0 ? "," : "") +
                    R"({"name":"a","path":"/sdcard/a","isDir":false,"size":1,"modified":null})";
        json += ']';
        RawHttpServer server;
        server.setResponder([announced, json](const auto &) {
            // Without a Content-Length the end of the body is the closing of the connection. The
            // client cannot refuse by the announced size then and has to notice the limit while
            // the bytes come in.
            return announced ? RawHttpServer::response(200, json)
                             : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + json;
        });
        auto client = clientFor(server.address());
        // The same answer loads under the client's own limit first, which shows that the failure
        // below comes from the limit and not from the JSON. The new limit applies to the next
        // listing of a client already in use.
        QCOMPARE(await(client->list("/sdcard")).size(), 100);
        client->setListingLimit(4096);
        QCOMPARE(failureOf(client->list("/sdcard")),
                 "Exception: list: the listing is larger than 4.0 KB (4096 bytes), the most this "
                 "computer takes for one folder");
    }

    // A phone that takes the connection and never answers fails the request after the limit,
    // as a lost connection with its reason; the heartbeat's ping answers false. A folder
    // download bounds its waits for the phone itself (its unpacking may hold the reading up).
    void aSilentPhoneFailsAfterTheLimit_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("listing") << false;
        QTest::newRow("folder download") << true;
    }
    void aSilentPhoneFailsAfterTheLimit() {
        QFETCH(bool, folder);
        RawHttpServer server;
        // An empty optional makes the server take the request and send nothing back, so the wait
        // ends through the client's own limit and not through a closed connection.
        server.setResponder([](const velomere::test::RawRequest &) { return std::nullopt; });
        auto client = clientFor(server.address());
        // Short, to keep the test quick; the 300 ms come back in the failure text as "0.3 s". Both
        // the request in the try and the ping after it run into this limit.
        client->setStallTimeoutMs(300);
        QTemporaryDir target;
        try {
            if (folder)
                await(client->downloadDir("/sdcard/DCIM", target.filePath("DCIM")));
            else
                await(client->list("/storage/emulated/0"));
            // Reached only when the await above returns normally instead of throwing.
            QFAIL("a silent phone answered");
        } catch (const NetworkException &e) {
            QCOMPARE(e.kind(), NetworkException::Kind::Socket);
            QVERIFY2(e.text().contains("The phone did not answer for 0.3 s"), qPrintable(e.text()));
        }
        QVERIFY(!await(client->ping()));
    }

    void requestsCarryTheTrimmedPin_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("plain") << "1234" << QByteArray("x-pin: 1234");
        QTest::newRow("typed with spaces") << " 1234 " << QByteArray("x-pin: 1234");
        QTest::newRow("empty") << "" << QByteArray("x-pin: ");
    }
    void requestsCarryTheTrimmedPin() {
        QFETCH(QString, pin);
        QFETCH(QByteArray, header);
        RawHttpServer server;
        auto client = clientFor(server.address(), pin);
        // No answer was set up, and the server's default one is enough for ping to succeed. The
        // request line checked below keeps the question mark although the query is empty.
        QVERIFY(await(client->ping()));
        const auto &request = server.requests().at(0);
        QCOMPARE(request.requestLine, QByteArray("GET /ping? HTTP/1.1"));
        // With the line breaks on both sides the match covers a whole header line, so a PIN sent
        // with its trailing space would not pass. An empty PIN still sends the header, with
        // nothing after the space.
        QVERIFY2(request.head.contains("\r\n" + header + "\r\n"), request.head.constData());
        // Uncompressed answers: compressing a large listing held its first byte for seconds.
        QVERIFY2(request.head.contains("\r\nAccept-Encoding: identity\r\n"),
                 request.head.constData());
    }

    void pingAnswers() {
        CompanionProcess phone;
        QVERIFY(phone.start());
        QVERIFY(await(clientFor(phone.address())->ping()));
        // A wrong PIN is an answer from a living phone, yet ping gives the same false as for a
        // phone that is gone; a caller cannot tell the two apart from it.
        QVERIFY(!await(clientFor(phone.address(), "999")->ping()));
        // Taken while the process runs, because the last ping needs the address of a phone that
        // has just gone away.
        const QString address = phone.address();
        phone.stop();
        QVERIFY(!await(clientFor(address)->ping()));
    }

    void listsTheStorage() {
        CompanionProcess phone;
        phone.put("DCIM/a.jpg", "hello");
        phone.put("notes.txt", "abc");
        QVERIFY(phone.start());
        auto client = clientFor(phone.address());
        const FileEntries root = await(client->list("/storage/emulated/0"));
        // The checks by index rely on the order of the listing: the folder DCIM comes before
        // notes.txt. A folder has no size of its own and reports -1.
        QCOMPARE(root.size(), 2);
        QCOMPARE(root[0].path, "/storage/emulated/0/DCIM");
        QVERIFY(root[0].isDir);
        QCOMPARE(root[0].size, -1);
        QCOMPARE(root[1].name, "notes.txt");
        QCOMPARE(root[1].size, 3);
        QCOMPARE(root[1].location, FileLocation::Device);
        QVERIFY(root[1].modified.has_value());
        // The storage answers under both /storage/emulated/0 and /sdcard, and the entries keep the
        // spelling that was asked for. The trailing slash does not double: the path is
        // "/sdcard/DCIM/a.jpg".
        const FileEntries dcim = await(client->list("/sdcard/DCIM/"));
        QCOMPARE(dcim.size(), 1);
        QCOMPARE(dcim[0].path, "/sdcard/DCIM/a.jpg");
    }

    void listFailures_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong PIN") << "12"
                                   << "/sdcard"
                                   << "Exception: list failed: HTTP 401";
        QTest::newRow("missing") << "1234"
                                 << "/sdcard/nope"
                                 << "Exception: list failed: HTTP 404";
        QTest::newRow("outside") << "1234"
                                 << "/etc"
                                 << "Exception: list failed: HTTP 403";
    }
    void listFailures() {
        QFETCH(QString, pin);
        QFETCH(QString, path);
        QFETCH(QString, text);
        CompanionProcess phone;
        QVERIFY(phone.start());
        try {
            await(clientFor(phone.address(), pin)->list(path));
            QFAIL("the listing did not fail");
        } catch (const Exception &error) {
            QCOMPARE(error.text(), text);
            // text() is the message with its "Exception: " prefix, while message() is the bare
            // sentence. Both are checked here so that neither gains or loses the prefix.
            QCOMPARE("Exception: " + error.message(), text);
        }
    }

    void listAnswerShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");  // -1: the listing fails
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("object") << QByteArray(R"({"path":"/a"})") << -1;
        QTest::newRow("not JSON") << QByteArray("<html>") << -1;
        // One entry without a name fails the whole listing; it is not skipped, which would show
        // the folder as if it were complete.
        QTest::newRow("entry without name") << QByteArray(R"([{"path":"/a","isDir":false}])") << -1;
        QTest::newRow("nulls")
            << QByteArray(
                   R"([{"path":"/a","name":"a","isDir":false,"size":null,"modified":null,"x":1}])")
            << 1;
    }
    void listAnswerShapes() {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        RawHttpServer server;
        server.answerWith(200, body);
        auto client = clientFor(server.address());
        if (count < 0) {
            QVERIFY(failureOf(client->list("/")).startsWith("Exception: list"));
            return;
        }
        const FileEntries entries = await(client->list("/"));
        QCOMPARE(entries.size(), count);
        // A null size turns into -1 and a null time into no time at all, and the unknown key "x"
        // is passed over.
        if (count == 1) {
            QCOMPARE(entries[0].size, -1);
            QVERIFY(!entries[0].modified.has_value());
        }
    }

    void downloadWritesAndOverwrites() {
        CompanionProcess phone;
        phone.put("DCIM/a.jpg", "first");
        QVERIFY(phone.start());
        QTemporaryDir target;
        auto client = clientFor(phone.address());
        // Written to exactly the path given, whatever the phone's name.
        const QString written =
            await(client->download("/storage/emulated/0/DCIM/a.jpg", target.filePath("photo.jpg")));
        QCOMPARE(written, target.filePath("photo.jpg"));
        QCOMPARE(test::readFile(written), "first");
        // The new content has a different length, and the second download goes to the path the
        // first one returned, so a file that already exists is replaced. The folder listing below
        // includes hidden names, so a part file left over from either download would show.
        phone.put("DCIM/a.jpg", "second, longer");
        await(client->download("/storage/emulated/0/DCIM/a.jpg", written));
        QCOMPARE(test::readFile(written), "second, longer");
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"photo.jpg"});
    }

    void downloadKeepsTheGivenTime_data() {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<bool>("kept");
        // The 250 ms are there on purpose: the file has to keep the fraction of a second, not just
        // the whole seconds.
        QTest::newRow("listed time") << QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9, 250)) << true;
        // An invalid QTime next to a valid date means midnight, so this is a valid time that does
        // reach the client. The next row, a null QDateTime, is passed as no time.
        QTest::newRow("before 1900: left alone") << QDateTime(QDate(1850, 1, 1), QTime()) << false;
        QTest::newRow("none") << QDateTime() << false;
    }
    void downloadKeepsTheGivenTime() {
        QFETCH(QDateTime, modified);
        QFETCH(bool, kept);
        RawHttpServer server;
        server.answerWith(200, "bytes");
        QTemporaryDir target;
        // Five seconds of slack, since a file system may store times more coarsely than the clock
        // and a fresh file could otherwise look older than the start of the test.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-5);
        const std::optional<QDateTime> given =
            modified.isValid() ? std::optional(modified) : std::nullopt;
        const QString written =
            await(clientFor(server.address())->download("/sdcard/a", target.filePath("a"), given));
        const QDateTime actual = QFileInfo(written).lastModified();
        if (kept)
            QCOMPARE(actual, modified);
        else
            QVERIFY2(actual >= before, qPrintable(actual.toString(Qt::ISODate)));
    }

    void downloadStreamsLargeFiles() {
        CompanionProcess phone;
        // 9 MiB and 17 bytes, 9437201 in all. The odd size is no multiple of an even buffer size,
        // so the body ends in a short last piece.
        QByteArray content(9 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) content[i] = char((i * 7919) >> 3);
        phone.put("big.bin", content);
        QVERIFY(phone.start());
        QTemporaryDir target;
        const QString written =
            await(clientFor(phone.address())->download("/sdcard/big.bin", target.filePath("b")));
        QVERIFY(test::readFile(written) == content);
    }

    void failedDownloadWritesNothing() {
        QTemporaryDir target;
        QFile existing(target.filePath("a.jpg"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();

        RawHttpServer server;
        auto client = clientFor(server.address());
        // A status other than 200.
        server.answerWith(404, "no such file");
        QCOMPARE(failureOf(client->download("/sdcard/a.jpg", target.filePath("a.jpg"))),
                 "Exception: download failed: HTTP 404");
        // An answer cut short: the file it was meant to replace stays as it was.
        server.setResponder([](const auto &) {
            // Seven bytes arrive where 100 were announced. The missing 93 make it a lost
            // connection, hence the "socket" kind, and not a short but complete file.
            return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        });
        QCOMPARE(networkFailureKind(client->download("/sdcard/a.jpg", target.filePath("a.jpg"))),
                 "socket");
        QCOMPARE(test::readFile(target.filePath("a.jpg")), "keep me");
        // What arrived waits under the hidden part name for the next download to go on from.
        const QString part =
            WirelessClient::downloadPartOf("/sdcard/a.jpg", target.filePath("a.jpg"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QFileInfo(part).fileName(), "a.jpg"}));
        // Just the bytes of the 200 answer: the body of the 404 before it, "no such file", was not
        // written to the part file.
        QCOMPARE(test::readFile(part), "partial");
    }

    void downloadDirUnpacksTheFolder() {
        CompanionProcess phone;
        phone.put("Photos/a.jpg", "A");
        phone.put("Photos/2024/b.jpg", "BB");
        // put() writes files, so a folder without any has to be made directly. It checks that the
        // archive carries empty folders too.
        QDir(phone.root()).mkpath("Photos/empty");
        // A time the archive can carry (whole seconds, even ones).
        const QDateTime taken(QDate(2020, 2, 3), QTime(4, 5, 6));
        {
            QFile b(phone.root() + "/Photos/2024/b.jpg");
            // ReadWrite leaves the content in place, where WriteOnly alone would cut the file to
            // nothing. setFileTime needs an open file, and the inner scope closes it before the
            // phone starts serving.
            QVERIFY(b.open(QIODevice::ReadWrite));
            QVERIFY(b.setFileTime(taken, QFileDevice::FileModificationTime));
        }
        QVERIFY(phone.start());
        // The target does not exist yet; the archive waits beside it, never inside.
        QTemporaryDir outer;
        const QString target = outer.filePath("Photos");
        await(clientFor(phone.address())->downloadDir("/storage/emulated/0/Photos", target));
        QCOMPARE(test::readFile(target + "/a.jpg"), "A");
        QCOMPARE(test::readFile(target + "/2024/b.jpg"), "BB");
        QCOMPARE(QFileInfo(target + "/2024/b.jpg").lastModified(), taken);
        QVERIFY(QFileInfo(target + "/empty").isDir());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"2024", "a.jpg", "empty"}));
        // Only the unpacked folder is left beside the temporary folder's entries: the waiting
        // archive has been removed, hidden names included.
        QCOMPARE(
            QDir(outer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Photos"});
        // Into a folder whose parents are missing too: the archive waits in the temporary folder.
        await(clientFor(phone.address())
                  ->downloadDir("/storage/emulated/0/Photos", outer.filePath("new/deeper/P")));
        QCOMPARE(test::readFile(outer.filePath("new/deeper/P/2024/b.jpg")), "BB");
    }

    // Both ways of unpacking keep the same rules: read as it streams (stored entries, one
    // request) and from a file (compressed entries, fetched again).
    void downloadDirSkipsEntriesLeadingOutside_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("streamed") << true;
        QTest::newRow("from a file") << false;
    }
    void downloadDirSkipsEntriesLeadingOutside() {
        QFETCH(bool, stored);
        // Long enough to be compressed when not stored.
        const QByteArray content = QByteArray("content ").repeated(64);
        RawHttpServer server;
        // Of the nine entries six must be refused: a parent path, an absolute one, a drive letter,
        // a climb out through "ok", the link, and a climb written with backslashes, which count as
        // separators on every system. "ok/", "ok/a.txt" and "plain.txt" are left to be written.
        // The answer is given again for each request, as the compressed row makes two.
        server.setResponder([stored, content](const auto &) {
            return RawHttpServer::response(
                200,
                makeArchive(
                    {"../evil.txt", "/abs-velomere-test.txt", "C:/drive.txt", "ok/../../up.txt",
                     "ok/", "ok/a.txt", "ok/link@link", "plain.txt", "ok\\..\\..\\back.txt"},
                    stored, content),
                "application/zip");
        });
        QTemporaryDir outer;
        const QString target = outer.filePath("target");
        QVERIFY(QDir().mkpath(target));
        // The safe entries are written; the failure names what was left out and why.
        const QString text =
            failureOf(clientFor(server.address())->downloadDir("/sdcard/x", target));
        QVERIFY2(
            text.startsWith("Exception: folder download: 6 archive entries not written: "
                            "\"../evil.txt\" (its name leads outside the folder), "
                            "\"/abs-velomere-test.txt\" (its name leads outside the folder), "),
            qPrintable(text));
        // The text names the first five refused entries and counts the rest. The link is the fifth
        // of the six in archive order, so it is still named, and the backslash name is the "1
        // more".
        QVERIFY2(text.contains("\"ok/link\" (a link)") && text.endsWith(" and 1 more"),
                 qPrintable(text));
        QCOMPARE(test::readFile(target + "/ok/a.txt"), content);
        QCOMPARE(test::readFile(target + "/plain.txt"), content);
        QVERIFY(!QFileInfo::exists(target + "/ok/link"));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"ok", "plain.txt"}));
        QCOMPARE(
            QDir(outer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"target"});
        // An absolute name would land outside the temporary folder, where the listings of `outer`
        // cannot see it, so it is looked for separately.
        QVERIFY(!QFileInfo::exists("/abs-velomere-test.txt"));
        QCOMPARE(filesBelow(outer.path()), (QStringList{"target/ok/a.txt", "target/plain.txt"}));
        QCOMPARE(server.requests().size(), stored ? 1 : 2);
    }

    // A NUL inside an entry's name would cut the name short on the way to the disk: the entry
    // is refused under its real name, both ways, and the failure shows where the NUL was.
    void downloadDirRefusesNamesWithNul_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("streamed") << true;
        QTest::newRow("from a file") << false;
    }
    void downloadDirRefusesNamesWithNul() {
        QFETCH(bool, stored);
        QByteArray archive =
            makeArchive({"nulXname.txt", "fine.txt"}, stored, QByteArray("content ").repeated(64));
        // The length of 8 is needed, as a plain literal would end at the NUL after "nul". Old and
        // new name are equally long, and replace() changes each occurrence, so the local header
        // and the central record still agree and the lengths and offsets in the archive stay
        // right. The checksum covers the content, not the name.
        archive.replace("nulXname", QByteArray("nul\0name", 8));
        RawHttpServer server;
        server.setResponder([archive](const auto &) {
            return RawHttpServer::response(200, archive, "application/zip");
        });
        QTemporaryDir outer;
        const QString text =
            failureOf(clientFor(server.address())->downloadDir("/sdcard/x", outer.filePath("t")));
        // The NUL is written out as a backslash and a zero, so the message itself is not cut
        // short. The other entry is still unpacked.
        QCOMPARE(text,
                 "Exception: folder download: 1 archive entry not written: "
                 "\"nul\\0name.txt\" (its name holds a NUL character)");
        QCOMPARE(filesBelow(outer.path()), QStringList{"t/fine.txt"});
        QCOMPARE(server.requests().size(), stored ? 1 : 2);
    }

    // An archive that would not fit the drive, or expands far past its own size, fails before
    // any of its files is in place, and leaves nothing behind.
    void downloadDirRefusesWhatBreaksTheLimits_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("streamed, larger than the free space")
            << true
            << "Exception: folder download: the archive's files up to \"b/big.bin\" take "
               "64.0 KB (65540 bytes), but only 48.8 KB (50000 bytes) is free on the drive of ";
        QTest::newRow("from a file, expanding too far")
            << false << "Exception: folder download: the archive would unpack to 64.0 KB ";
    }
    void downloadDirRefusesWhatBreaksTheLimits() {
        QFETCH(bool, stored);
        QFETCH(QString, text);
        // The files take 4 + 65536 = 65540 bytes, shown as 64.0 KB, against 50000 free. Stored,
        // they fail on the space. Compressed, the run of equal letters shrinks to far less than a
        // twentieth of its size, so the ratio limit of 20 is the one that fails the archive.
        const QByteArray archive =
            test::zipArchive({{"a.txt", "abcd", false, stored},
                              {"b/big.bin", QByteArray(64 * 1024, 'b'), false, stored}});
        RawHttpServer server;
        server.setResponder([archive](const auto &) {
            return RawHttpServer::response(200, archive, "application/zip");
        });
        auto client = clientFor(server.address());
        UnpackLimits limits;
        limits.maxRatio = 20;
        // A fixed answer whatever the path, so the result does not depend on the drive the test
        // runs on.
        limits.freeBytes = [](const QString &) { return qint64(50000); };
        client->setUnpackLimits(limits);
        QTemporaryDir outer;
        const QString failure = failureOf(client->downloadDir("/sdcard/x", outer.filePath("t")));
        QVERIFY2(failure.startsWith(text), qPrintable(failure));
        // The target folder "t" did not exist before, so it must be gone as well, not merely
        // empty.
        QCOMPARE(
            QDir(outer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // A folder of many entries streams in whole: each central record finds its entry at once.
    void aHundredThousandEntriesUnpack() {
        constexpr int kEntries = 100000;
        QList<test::ZipEntry> entries;
        entries.reserve(kEntries);
        // A thousand files to a folder: entry 99999 is d99/f99999.txt and holds its own number as
        // text. The entries are stored ones, which is what lets the archive be read as it streams.
        for (int i = 0; i < kEntries; ++i)
            entries.append({QStringLiteral("d%1/f%2.txt").arg(i / 1000).arg(i),
                            QByteArray::number(i), false, true});
        const QByteArray archive = test::zipArchive(entries);
        RawHttpServer server;
        server.setResponder([archive](const auto &) {
            return RawHttpServer::response(200, archive, "application/zip");
        });
        QTemporaryDir outer;
        const QString failure = test::failureOf(
            clientFor(server.address())->downloadDir("/sdcard/x", outer.filePath("t")));
        // What failureOf answers for a task that ends without an exception. Comparing with it puts
        // the real failure text in the test's output if there is one.
        QCOMPARE(failure, QStringLiteral("<no failure>"));
        QCOMPARE(server.requests().size(), 1);  // streamed, not fetched again
        qsizetype files = 0;
        QDirIterator walk(outer.filePath("t"), QDir::Files | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            ++files;
        }
        QCOMPARE(files, kEntries);
        QCOMPARE(test::readFile(outer.filePath("t/d99/f99999.txt")), "99999");
        QCOMPARE(test::readFile(outer.filePath("t/d0/f0.txt")), "0");
    }

    // A stop while the archive streams in ends the unpacking at the next piece; what it wrote
    // goes, down to the folders it made.
    void streamedUnpackStopsAtEveryPiece() {
        // Each entry holds 4096 bytes, 12288 together. Half the archive is therefore a little over
        // 6144 bytes: the first entry whole and the second, in the deeper folder a/b, only in
        // part. The stop thus meets a finished file, an unfinished one and folders that were made
        // for them.
        const QByteArray archive = makeArchive({"a/one.txt", "a/b/two.txt", "three.txt"}, true,
                                               QByteArray("content ").repeated(512));
        QTemporaryDir outer;
        const QString target = outer.filePath("t");
        std::stop_source stop;
        {
            // The scope ends the unpacker's life before the folder is checked, so the check sees
            // what remains once it is gone.
            ZipStreamUnpacker unpacker(target, "test");
            const qsizetype half = archive.size() / 2;
            unpacker.feed(archive.constData(), half, stop.get_token());
            QVERIFY(!filesBelow(target).isEmpty());  // under names of their own
            stop.request_stop();
            QVERIFY_THROWS_EXCEPTION(
                CancelledException,
                unpacker.feed(archive.constData() + half, archive.size() - half, stop.get_token()));
            // After a stopped feed, finish() must throw too and not put the files in place.
            QVERIFY_THROWS_EXCEPTION(CancelledException, unpacker.finish(stop.get_token()));
        }
        QCOMPARE(
            QDir(outer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // The checksum of every streamed entry is checked; a wrong one sends the archive the
    // long way, where it fails.
    void zipChecksum_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("crc");
        QTest::newRow("nothing") << QByteArray() << quint32(0);
        QTest::newRow("one byte") << QByteArray("a") << quint32(0xE8B7BE43);
        QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926);
        QTest::newRow("long") << QByteArray("The quick brown fox jumps over the lazy dog")
                              << quint32(0x414FA339);
    }
    void zipChecksum() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, crc);
        // A new checksum starts from 0, and no bytes leave it at 0.
        QCOMPARE(zipCrc32(0, bytes.constData(), bytes.size()), crc);
        // In two pieces, as the network hands them over.
        const qsizetype half = bytes.size() / 2 + 1;
        if (bytes.size() > 1)
            QCOMPARE(zipCrc32(zipCrc32(0, bytes.constData(), half), bytes.constData() + half,
                              bytes.size() - half),
                     crc);
    }

    void downloadDirFailures() {
        RawHttpServer server;
        QTemporaryDir target;
        auto client = clientFor(server.address());
        // The same client and target serve each case in turn, and the target is an existing
        // folder, so it has to stay, empty, after each failure.
        server.answerWith(403, "no");
        QCOMPARE(failureOf(client->downloadDir("/sdcard/x", target.path())),
                 "Exception: folder download failed: HTTP 403");
        server.answerWith(200, "this is not a zip archive");
        QVERIFY(failureOf(client->downloadDir("/sdcard/x", target.path()))
                    .startsWith("Exception: folder download: "));
        QCOMPARE(
            QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        // A stored entry whose bytes do not match its checksum, and an archive cut short: no
        // file of either is left, not even under a name of its own.
        QByteArray damaged = makeArchive({"a.txt", "b.txt"}, true);
        // The same length in other letters: sizes and offsets still fit, and the checksum alone
        // gives the damage away. The entry names do not contain the word, so they stay as they
        // were.
        damaged.replace("content", "CONTENT");
        const QByteArray whole = makeArchive({"a.txt", "b.txt"}, true);
        // The 30 bytes cut off take the archive's end record with them (22 bytes when it has no
        // comment) and the tail of the last central record. The files' own bytes all arrive, yet
        // nothing may be kept, because the archive never came to its end.
        for (const QByteArray &archive : {damaged, whole.left(whole.size() - 30)}) {
            server.answerWith(200, archive);
            const QString text = failureOf(client->downloadDir("/sdcard/x", target.path()));
            QVERIFY2(text.startsWith("Exception: folder download: "), qPrintable(text));
            QCOMPARE(filesBelow(target.path()), QStringList());
        }
    }

    void uploadSendsTheFile() {
        CompanionProcess phone;
        // An upload does not make its folder: the one into /sdcard/missing further down fails with
        // 404.
        QDir(phone.root()).mkpath("Download");
        QVERIFY(phone.start());
        QTemporaryDir source;
        QFile file(source.filePath("my photo.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300000, 'x'));
        file.close();
        auto client = clientFor(phone.address());
        await(client->upload(file.fileName(), "/storage/emulated/0/Download", "my photo.jpg"));
        QCOMPARE(test::readFile(phone.root() + "/Download/my photo.jpg"), QByteArray(300000, 'x'));
        QCOMPARE(await(client->statSize("/sdcard/Download/my photo.jpg")), 300000);
        // The name given, not the computer file's own.
        await(client->upload(file.fileName(), "/sdcard/Download", "my photo (2).jpg"));
        QCOMPARE(test::readFile(phone.root() + "/Download/my photo (2).jpg").size(), 300000);
        QCOMPARE(failureOf(client->upload(file.fileName(), "/sdcard/missing", "a")),
                 "Exception: upload failed: HTTP 404");
        // A file missing on the computer is reported as a file system failure, apart from the
        // phone's "upload failed" answers.
        QVERIFY(failureOf(client->upload(source.filePath("nope"), "/sdcard", "nope"))
                    .startsWith("FileSystemException: "));
    }

    // Larger than what may wait in the socket at once, so the file goes out in many pieces.
    void largeUploadArrivesWhole() {
        CompanionProcess phone;
        QVERIFY(phone.start());
        QTemporaryDir source;
        // 9 MiB and 123 bytes, again no round size, so the last piece sent is a short one.
        QByteArray content(9 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) content[i] = char((i * 7919) >> 5);
        await(clientFor(phone.address())
                  ->upload(fileIn(source, "big.bin", content), "/sdcard", "big.bin"));
        QVERIFY(test::readFile(phone.root() + "/big.bin") == content);
    }

    // Each body reports its bytes as they stream: the count never falls, the total is the
    // body's size from the start, and the last count is the whole body.
    void bodiesCountTheirBytes_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("download") << "download";
        QTest::newRow("upload") << "upload";
        QTest::newRow("folder download") << "downloadDir";
    }
    void bodiesCountTheirBytes() {
        QFETCH(QString, operation);
        CompanionProcess phone;
        // Random bytes do not compress, so the archive of the folder is larger than the file in
        // it. With content that shrinks, the check of the folder download's total below could
        // fail.
        const QByteArray content = test::randomBytes(9 * 1024 * 1024 + 5, 3);
        phone.put("Big/big.bin", content);
        QVERIFY(phone.start());
        QTemporaryDir local;
        QList<std::pair<qint64, qint64>> calls;
        // The callback writes into a local list by reference. That holds because each transfer is
        // awaited in this function, so the list outlives the calls.
        const WirelessClient::Progress progress = [&calls](qint64 done, qint64 total) {
            calls.append({done, total});
        };
        auto client = clientFor(phone.address());
        if (operation == "download")
            await(client->download("/sdcard/Big/big.bin", local.filePath("big.bin"), std::nullopt,
                                   {}, progress));
        else if (operation == "upload")
            await(client->upload(fileIn(local, "up.bin", content), "/sdcard", "up.bin", {},
                                 progress));
        else
            await(client->downloadDir("/sdcard/Big", local.filePath("Big"), {}, progress));
        // One count at the start and one at the end at least: the first must lie below the total
        // and the last must reach it.
        QVERIFY(calls.size() >= 2);
        const qint64 total = calls.first().second;
        if (operation == "downloadDir")
            QVERIFY(total > content.size());  // the archive: the file and its headers
        else
            QCOMPARE(total, content.size());
        for (qsizetype i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].second, total);
            // Equal counts in a row are allowed, falling ones are not. Together with the last
            // count being the total, this also means that no count goes past it.
            if (i > 0) QVERIFY(calls[i].first >= calls[i - 1].first);
        }
        QVERIFY(calls.first().first < total);
        QCOMPARE(calls.last().first, total);
        const QString arrived =
            operation == "upload"
                ? phone.root() + "/up.bin"
                : local.filePath(operation == "download" ? "big.bin" : "Big/big.bin");
        QVERIFY(test::readFile(arrived) == content);
    }

    void pinWithALineBreakIsNotSent() {
        RawHttpServer server;
        QTemporaryDir source;
        // Trimming takes white space from the ends only, so the break inside the PIN would stay
        // and start a header line of its own, "x-admin: yes".
        auto client = clientFor(server.address(), "1234\r\nx-admin: yes");
        QVERIFY(!failureOf(client->upload(fileIn(source, "a.txt"), "/sdcard", "a.txt")).isEmpty());
        // The request is held back as a whole; it is not sent with a shortened PIN or without one.
        QVERIFY(server.requests().isEmpty());
    }

    void emptyUploadOnTheWire() {
        RawHttpServer server;
        QTemporaryDir source;
        const QString file = fileIn(source, "empty.txt");
        await(clientFor(server.address())->upload(file, "/sdcard/My Dir", "empty.txt"));
        const auto &request = server.requests().at(0);
        // The file's time goes with it, in milliseconds.
        QCOMPARE(request.requestLine,
                 "POST /upload?dir=%2Fsdcard%2FMy+Dir&name=empty.txt&modified=" +
                     QByteArray::number(QFileInfo(file).lastModified().toMSecsSinceEpoch()) +
                     " HTTP/1.1");
        QCOMPARE(request.header("content-length").value_or("<none>"), QByteArray("0"));
        QVERIFY(!request.header("content-type"));
        QCOMPARE(request.header("x-pin").value_or("<none>"), QByteArray("1234"));
        QCOMPARE(request.body, QByteArray());
    }

    void folderOperations() {
        CompanionProcess phone;
        phone.put("a.txt", "a");
        QVERIFY(phone.start());
        auto client = clientFor(phone.address());
        // Both levels are missing, and one call makes them.
        await(client->mkdir("/storage/emulated/0/New/Deep"));
        await(client->mkdir("/storage/emulated/0/New"));  // already there: still fine
        QVERIFY(QFileInfo(phone.root() + "/New/Deep").isDir());
        // A move can change the folder and the name at once.
        await(client->move("/sdcard/a.txt", "/sdcard/New/b.txt"));
        QCOMPARE(test::readFile(phone.root() + "/New/b.txt"), "a");
        // The folder still holds Deep and b.txt; remove() takes it with its contents.
        await(client->remove("/sdcard/New"));
        QVERIFY(!QFileInfo::exists(phone.root() + "/New"));

        // The failures name the request path on the phone, so remove() reports /delete and not its
        // own name.
        QCOMPARE(failureOf(client->mkdir("/data/x")), "Exception: /mkdir failed: HTTP 403");
        QCOMPARE(failureOf(client->move("/sdcard/nope", "/sdcard/b")),
                 "Exception: /move failed: HTTP 404");
        QCOMPARE(failureOf(client->remove("/sdcard/nope")), "Exception: /delete failed: HTTP 404");
    }

    void statAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("size");
        QTest::newRow("white space around") << 200 << QByteArray(" \n1234\r\n ") << qint64(1234);
        QTest::newRow("empty") << 200 << QByteArray() << qint64(-1);
        QTest::newRow("letters") << 200 << QByteArray("twelve") << qint64(-1);
        // The whole trimmed body has to be a number; a leading "12" is not taken out of it. -1
        // stands for an unknown size.
        QTest::newRow("number and letters") << 200 << QByteArray("12 bytes") << qint64(-1);
        // The size is read from the body whatever the status says.
        QTest::newRow("status ignored") << 404 << QByteArray("17") << qint64(17);
        // This is 2 to the power of 33, which does not fit into 32 bits.
        QTest::newRow("large") << 200 << QByteArray("8589934592") << qint64(8589934592);
    }
    void statAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, size);
        RawHttpServer server;
        server.answerWith(status, body);
        QCOMPARE(await(clientFor(server.address())->statSize("/sdcard/a")), size);
    }

    void networkFailures_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("not HTTP") << QByteArray("garbage\r\n\r\n");
        // The status has eleven digits, more than a 32-bit number can hold. Such an answer cannot
        // be read, so it is reported like a closed connection, the same as one that is not HTTP at
        // all.
        QTest::newRow("status out of range") << QByteArray("HTTP/1.1 99999999999 OK\r\n\r\n");
    }
    void networkFailures() {
        QFETCH(QByteArray, answer);
        RawHttpServer server;
        server.setResponder([answer](const auto &) { return answer; });
        const QString text = failureOf(clientFor(server.address())->list("/"));
        QVERIFY2(text.startsWith("SocketException: ") && text.contains("Connection closed"),
                 qPrintable(text));
        QCOMPARE(networkFailureKind(clientFor(server.address())->statSize("/")), "socket");
    }

    void connectionFailures() {
        CompanionProcess phone;
        QVERIFY(phone.start());
        // Kept from the running process: once it has stopped, nothing listens on that port, and
        // the system refuses the connection at once instead of letting it time out.
        const QString gone = phone.address();
        phone.stop();
        const QString text = failureOf(clientFor(gone)->list("/"));
        QVERIFY2(text.contains("Connection refused"), qPrintable(text));
        QCOMPARE(networkFailureKind(clientFor(gone)->mkdir("/sdcard/x")), "socket");
        // A scheme that is not HTTP is a protocol failure.
        QCOMPARE(networkFailureKind(clientFor("httpz://" + gone)->list("/")), "protocol");
    }

    void closeAbortsRequestsInFlight() {
        RawHttpServer server;
        server.setResponder([](const auto &) { return std::nullopt; });  // never answers
        auto client = clientFor(server.address());
        // The task is kept and not awaited yet, so that the client can be closed while the request
        // is open.
        auto listing = client->list("/sdcard");
        // Waiting for the server to have the request makes sure it is in flight. Closed any
        // earlier, the client might fail without having sent it, and the abort would go untested.
        QVERIFY(velomere::test::waitUntil([&] { return server.requests().size() == 1; }));
        QVERIFY(!client->isClosed());
        client->close();
        QVERIFY(client->isClosed());
        // The helper takes the task as an rvalue, so it is moved in. The aborted request ends as a
        // network failure its holder can catch; it does not hang.
        QCOMPARE(networkFailureKind(std::move(listing)), "socket");
        // A holder of the closed client fails at once, without touching the network.
        QCOMPARE(networkFailureKind(client->list("/sdcard")), "socket");
        QVERIFY(!await(client->ping()));
        // Still the one request from before close(): neither the second list() nor the ping
        // reached the server.
        QCOMPARE(server.requests().size(), 1);
    }
};

VELOMERE_TEST_MAIN(TestWirelessClient)
#include "test_wireless_client.moc"
