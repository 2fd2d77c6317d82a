// velomere-companion as a server: the PIN, the folders above the storage, the archive it sends,
// and that no request reaches outside the served folder, links included.
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include "support/companion_process.h"
#include "support/test_support.h"

using velomere::test::CompanionProcess;

namespace {

// The status stays 0 when no HTTP answer came, for instance on a refused connection, so such a
// failure never equals an expected code.
struct Answer {
    int status = 0;
    QByteArray body;
};

// One request with the given PIN header (none when `pin` is null).
Answer fetch(const CompanionProcess &phone, const QByteArray &target,
             const QByteArray &pin = "1234", const QByteArray &method = "GET",
             const QByteArray &body = {}) {
    QNetworkAccessManager network;
    // The target is taken already encoded, so escapes such as %2F reach the server as the test
    // wrote them.
    QNetworkRequest request(QUrl::fromEncoded("http://" + phone.address().toUtf8() + target));
    // Null and empty differ here: QByteArray() sends no header, while "" sends the header with an
    // empty value. The PIN test needs both.
    if (!pin.isNull()) request.setRawHeader("x-pin", pin);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    // Makes the asynchronous request a blocking call: the loop runs until the reply has finished,
    // whether it succeeded or failed, and the body is then read whole.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    reply->deleteLater();
    return answer;
}

// Keeps the order of the listing, so comparing the result with a list checks the server's sorting
// too.
QStringList names(const QByteArray &listing) {
    QStringList result;
    for (const auto &value : QJsonDocument::fromJson(listing).array())
        result.append(value.toObject().value("name").toString());
    return result;
}

// Hidden and system entries are included so that a stray partial file would show. The iterator
// promises no order, so the list is sorted to make two snapshots comparable. Links are listed but
// not followed.
QStringList everythingBelow(const QString &dir) {
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(QDir(dir).relativeFilePath(it.next()));
    found.sort();
    return found;
}

}  // namespace

// The server's storage is new for each test or data row, while the folder outside it lasts for the
// whole run. Links lead from the first into the second, and the tests check that requests do not
// follow them out.
class TestCompanion : public QObject {
    Q_OBJECT

    QTemporaryDir m_outside;
    std::unique_ptr<CompanionProcess> m_phone;

    QString m_noLinks;  // why this system makes no links; empty when it does

    QString outside(const QString &name) const { return m_outside.filePath(name); }
    // The names of the links below the storage, where there are links.
    QStringList withLinks(QStringList names, const QStringList &links) const {
        if (m_noLinks.isEmpty()) names += links;
        // Appended links would otherwise stand at the end. The sort is case-sensitive, giving
        // DCIM, Empty, a.txt, inside-link.txt, the order in which the server lists them.
        names.sort();
        return names;
    }
    // QSKIP returns only from the function it stands in, so inside this helper it would not stop
    // the test. The skip is recorded here instead, and the caller must return when it gets true.
    bool skipWithoutLinks() const {
        if (m_noLinks.isEmpty()) return false;
        QTest::qSkip(qPrintable("no link can be made here: " + m_noLinks), __FILE__, __LINE__);
        return true;
    }

private Q_SLOTS:
    void init() {
        QVERIFY(QDir().mkpath(outside("private")));
        QFile secret(outside("private/secret.txt"));
        // Truncate restores the same content before every test, because the outside folder is
        // shared by all of them.
        QVERIFY(secret.open(QIODevice::WriteOnly | QIODevice::Truncate));
        secret.write("secret");
        secret.close();
        m_phone = std::make_unique<CompanionProcess>();
        m_phone->put("a.txt", "a");
        m_phone->put("DCIM/b.jpg", "bb");
        // Storage content that listings and archives must leave out;
        // archiveLeavesOutLinksOutside() looks for the name old.txt.
        m_phone->put(".VelomereTrash/old.txt", "old");
        QDir(m_phone->root()).mkpath("Empty");
        // Real links (on Windows symbolic links or junctions), where this system makes them.
        m_noLinks = velomere::test::makeLink(outside("private"), m_phone->root() + "/out");
        // The first link decides whether links work here. Once it could be made, the other two
        // must succeed as well: one leads to a file outside, the other stays within the storage.
        if (m_noLinks.isEmpty()) {
            QCOMPARE(velomere::test::makeLink(outside("private/secret.txt"),
                                              m_phone->root() + "/secret-link"),
                     QString());
            QCOMPARE(velomere::test::makeLink(m_phone->root() + "/a.txt",
                                              m_phone->root() + "/inside-link.txt"),
                     QString());
        }
        QVERIFY(m_phone->start());
    }
    void cleanup() { m_phone.reset(); }

    void pinGuardsEveryRequest() {
        QCOMPARE(fetch(*m_phone, "/ping?").status, 200);
        QCOMPARE(fetch(*m_phone, "/ping?", QByteArray()).status, 401);
        // The right PIN with one more digit, which a comparison of the beginning alone would
        // accept.
        QCOMPARE(fetch(*m_phone, "/ping?", "12345").status, 401);
        QCOMPARE(fetch(*m_phone, "/list?path=%2Fsdcard", "").status, 401);
        QCOMPARE(fetch(*m_phone, "/upload?dir=%2Fsdcard&name=x", "0", "POST", "data").status, 401);
        // The refusal must come before the upload touches the disk, not just show in the status.
        QVERIFY(!QFileInfo::exists(m_phone->root() + "/x"));
    }

    void listsStorageUnderBothNames() {
        // Of the three links only the one staying inside is listed; "out", "secret-link" and the
        // trash folder are missing from the expected names.
        const QStringList expected = withLinks({"DCIM", "Empty", "a.txt"}, {"inside-link.txt"});
        QCOMPARE(names(fetch(*m_phone, "/list?path=%2Fstorage%2Femulated%2F0").body), expected);
        QCOMPARE(names(fetch(*m_phone, "/list?path=%2Fsdcard%2F").body), expected);
        const QJsonObject file =
            QJsonDocument::fromJson(fetch(*m_phone, "/list?path=%2Fsdcard%2FDCIM").body)[0]
                .toObject();
        // The path is built on the name the request used: asked as /sdcard, the entry is not
        // rewritten to /storage/emulated/0.
        QCOMPARE(file.value("path").toString(), "/sdcard/DCIM/b.jpg");
        QCOMPARE(file.value("size").toInt(), 2);
        QVERIFY(file.value("modified").isDouble());
        const QJsonObject folder =
            QJsonDocument::fromJson(fetch(*m_phone, "/list?path=%2Fsdcard").body)[0].toObject();
        QVERIFY(folder.value("isDir").toBool());
        // isNull() is false for an absent key, so a folder must carry "size" with an explicit
        // null.
        QVERIFY(folder.value("size").isNull());
    }

    void foldersAboveTheStorage_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QString>("firstPath");
        // These folders lie above the served one, yet a client can walk down from / to the storage
        // through them. Each row gives the only names to be shown and the full path of the first.
        QTest::newRow("root") << QByteArray("%2F") << QStringList{"sdcard", "storage"} << "/sdcard";
        QTest::newRow("storage") << QByteArray("%2Fstorage") << QStringList{"emulated"}
                                 << "/storage/emulated";
        QTest::newRow("emulated") << QByteArray("%2Fstorage%2Femulated%2F") << QStringList{"0"}
                                  << "/storage/emulated/0";
    }
    void foldersAboveTheStorage() {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, children);
        QFETCH(QString, firstPath);
        const Answer answer = fetch(*m_phone, "/list?path=" + path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(names(answer.body), children);
        QCOMPARE(QJsonDocument::fromJson(answer.body)[0].toObject().value("path").toString(),
                 firstPath);
    }

    // In these rows 400 stands for a request that is unusable as written, 403 for a path outside
    // the storage or for the storage itself, 404 for a missing file and 409 for a name already
    // taken by a folder.
    void refusesWhatLiesOutside_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        auto get = [](const char *name, const char *target, int status) {
            QTest::newRow(name) << QByteArray("GET") << QByteArray(target) << status;
        };
        get("dot-dot", "/list?path=%2Fsdcard%2F..%2F..%2Fetc", 400);
        get("relative", "/list?path=sdcard", 400);
        get("missing parameter", "/list", 400);
        get("other absolute path", "/list?path=%2Fetc", 403);
        get("folder link out", "/list?path=%2Fsdcard%2Fout", 403);
        get("through folder link", "/download?path=%2Fsdcard%2Fout%2Fsecret.txt", 403);
        get("file link out", "/download?path=%2Fsdcard%2Fsecret-link", 403);
        get("stat through link", "/stat?path=%2Fsdcard%2Fsecret-link", 403);
        get("zip through link", "/zip?path=%2Fsdcard%2Fout", 403);
        get("mkdir through link", "/mkdir?path=%2Fsdcard%2Fout%2Fnew", 403);
        get("move out through link", "/move?from=%2Fsdcard%2Fa.txt&to=%2Fsdcard%2Fout%2Fa.txt",
            403);
        get("move in through link", "/move?from=%2Fsdcard%2Fout%2Fsecret.txt&to=%2Fsdcard%2Fs.txt",
            403);
        get("delete through link", "/delete?path=%2Fsdcard%2Fout%2Fsecret.txt", 403);
        get("delete the storage", "/delete?path=%2Fstorage%2Femulated%2F0%2F", 403);
        get("move the storage", "/move?from=%2Fsdcard&to=%2Fsdcard%2FDCIM%2Fx", 403);
        get("missing file", "/download?path=%2Fsdcard%2Fnope", 404);
        get("download a folder", "/download?path=%2Fsdcard%2FDCIM", 400);
        // Uploads need POST, which the helper above does not offer, so their rows are written out.
        QTest::newRow("upload name with dot-dot")
            << QByteArray("POST") << QByteArray("/upload?dir=%2Fsdcard&name=..%2Fx.txt") << 400;
        QTest::newRow("upload through link")
            << QByteArray("POST") << QByteArray("/upload?dir=%2Fsdcard%2Fout&name=x.txt") << 403;
        QTest::newRow("upload over a folder")
            << QByteArray("POST") << QByteArray("/upload?dir=%2Fsdcard&name=DCIM") << 409;
        // The name uploads have until they arrive whole, which start-up clears away.
        QTest::newRow("upload named like a partial upload")
            << QByteArray("POST") << QByteArray("/upload?dir=%2Fsdcard&name=.velomere-part-x")
            << 400;
    }
    void refusesWhatLiesOutside() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        // The choice goes by the row's name: a row that needs a link must have "link" in its name,
        // or it would run on systems that cannot make one.
        if (QByteArray(QTest::currentDataTag()).contains("link") && skipWithoutLinks()) return;
        // The status alone would not show a change made before the refusal, so the outside folder
        // is compared before and after, and the secret is read again.
        const QStringList before = everythingBelow(m_outside.path());
        QCOMPARE(fetch(*m_phone, target, "1234", method, "data").status, status);
        QCOMPARE(everythingBelow(m_outside.path()), before);
        QFile secret(outside("private/secret.txt"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        QCOMPARE(secret.readAll(), "secret");
        // Catches a refused move or delete that had already taken its source away.
        QVERIFY(QFileInfo::exists(m_phone->root() + "/a.txt"));
    }

    void deletingALinkKeepsItsTarget() {
        if (skipWithoutLinks()) return;
        // Deleting the link itself is allowed, although a path leading through it gets 403.
        QCOMPARE(fetch(*m_phone, "/delete?path=%2Fsdcard%2Fout").status, 200);
        // exists() follows links, so it is also false for a link whose target is gone. Together
        // with the next check it shows that the link was removed and not what it points to.
        QVERIFY(!QFileInfo::exists(m_phone->root() + "/out"));
        QVERIFY(QFileInfo::exists(outside("private/secret.txt")));
    }

    void archiveNamesAreRelative() {
        // Added while the server is running, so the archive has to reflect the disk at the time of
        // the request.
        m_phone->put("DCIM/2024/c.jpg", "c");
        QDir(m_phone->root()).mkpath("DCIM/none");
        const Answer answer = fetch(*m_phone, "/zip?path=%2Fsdcard%2FDCIM");
        QCOMPARE(answer.status, 200);
        zip_error_t error;
        // The 0 tells libzip not to free the buffer. It reads straight from the answer's bytes, so
        // the answer must outlive the archive.
        zip_source_t *source = zip_source_buffer_create(
            answer.body.constData(), zip_uint64_t(answer.body.size()), 0, &error);
        zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        QVERIFY(archive);
        QStringList entries;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
            entries.append(QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0)));
        zip_discard(archive);
        // Names start below the requested folder, without "DCIM/". Folders have entries ending in
        // a slash, which is how the empty "none" survives, and the content of 2024 follows
        // directly after it.
        QCOMPARE(entries, (QStringList{"2024/", "2024/c.jpg", "b.jpg", "none/"}));
    }

    void archiveLeavesOutLinksOutside() {
        const Answer answer = fetch(*m_phone, "/zip?path=%2Fsdcard");
        QCOMPARE(answer.status, 200);
        // A zip keeps its entry names uncompressed, so searching the raw bytes finds them. This
        // one word covers both secret.txt and secret-link.
        QVERIFY(!answer.body.contains("secret"));
        QCOMPARE(answer.body.contains("inside-link.txt"), m_noLinks.isEmpty());
        QVERIFY(!answer.body.contains("old.txt"));  // the phone's trash folder
        // An empty folder is an empty archive, not an error.
        const Answer empty = fetch(*m_phone, "/zip?path=%2Fsdcard%2FEmpty");
        QCOMPARE(empty.status, 200);
        // With no entries, a zip file consists of its end record alone, which begins with these
        // four bytes.
        QCOMPARE(empty.body.left(4), QByteArray("PK\x05\x06"));
    }

    void uploadReplacesWholeFiles() {
        QCOMPARE(fetch(*m_phone, "/upload?dir=%2Fsdcard&name=a.txt", "1234", "POST", "new").status,
                 200);
        QFile file(m_phone->root() + "/a.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "new");
        // An upload does not create the folder it names; a missing one gives 404.
        QCOMPARE(fetch(*m_phone, "/upload?dir=%2Fsdcard%2Fnope&name=x", "1234", "POST", "x").status,
                 404);
        // Hidden files are listed too, so a partial upload left behind would show. The link "out"
        // is absent because it leads to a folder.
        QCOMPARE(QDir(m_phone->root()).entryList(QDir::Files | QDir::Hidden),
                 withLinks({"a.txt"}, {"inside-link.txt", "secret-link"}));
    }

    // A client that goes away in the middle of an upload leaves nothing behind: the partial
    // file that was being written is removed, and nothing appears under the name.
    void anUploadCutShortLeavesNothing() {
        const QString folder = m_phone->root() + QStringLiteral("/DCIM");
        const auto entries = [&folder] {
            // Hidden is needed because a partial upload's name begins with a dot.
            return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        };
        const QStringList before = entries();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(m_phone->port()));
        QVERIFY(client.waitForConnected());
        // Announces 8 MiB, of which 3 MiB follow, so the server is still waiting for 5 MiB when
        // the client goes away.
        client.write(
            "POST /upload?dir=%2Fsdcard%2FDCIM&name=cut.bin HTTP/1.1\r\nHost: phone\r\n"
            "x-pin: 1234\r\nContent-Length: 8388608\r\n\r\n");
        client.write(velomere::test::randomBytes(3 * 1024 * 1024, 5));
        QVERIFY(client.waitForBytesWritten());
        // The partial file must have been seen before the client leaves. Otherwise the last checks
        // could pass without the server having written anything.
        QVERIFY(velomere::test::waitUntil([&] { return entries().size() > before.size(); }));
        client.abort();
        QVERIFY(velomere::test::waitUntil([&] { return entries() == before; }));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/cut.bin")));
    }

    void changesInsideTheStorage() {
        // Missing parents are made along with the folder. Asking again for an existing folder
        // succeeds, but a file of that name is a conflict.
        QCOMPARE(fetch(*m_phone, "/mkdir?path=%2Fsdcard%2FNew%2FDeep").status, 200);
        QCOMPARE(fetch(*m_phone, "/mkdir?path=%2Fsdcard%2FNew").status, 200);
        QCOMPARE(fetch(*m_phone, "/mkdir?path=%2Fsdcard%2Fa.txt").status, 409);
        // A move never replaces: b.jpg exists, so a.txt has to stay where it is for the later
        // move.
        QCOMPARE(fetch(*m_phone, "/move?from=%2Fsdcard%2Fa.txt&to=%2Fsdcard%2FDCIM%2Fb.jpg").status,
                 409);
        // A folder cannot be moved into its own subfolder, and this gets 400 rather than the 409
        // of a taken name.
        QCOMPARE(
            fetch(*m_phone, "/move?from=%2Fsdcard%2FNew&to=%2Fsdcard%2FNew%2FDeep%2FIn").status,
            400);
        QCOMPARE(fetch(*m_phone, "/move?from=%2Fsdcard%2Fa.txt&to=%2Fsdcard%2FNew%2Fa.txt").status,
                 200);
        // a.txt holds the single byte "a", hence 1. A folder has no size to give and answers -1,
        // still after a successful move into it.
        QCOMPARE(fetch(*m_phone, "/stat?path=%2Fsdcard%2FNew%2Fa.txt").body, "1");
        QCOMPARE(fetch(*m_phone, "/stat?path=%2Fsdcard%2FNew").body, "-1");
        QCOMPARE(fetch(*m_phone, "/delete?path=%2Fsdcard%2FNew").status, 200);
        QVERIFY(!QFileInfo::exists(m_phone->root() + "/New"));
    }
};

VELOMERE_TEST_MAIN(TestCompanion)
#include "test_companion.moc"
