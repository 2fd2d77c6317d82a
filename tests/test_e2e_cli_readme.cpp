// Every example of the README's "Command line" section, read from the README itself, runs as
// printed: its placeholders (SERIAL, FILE, DIR, PIN, the companion's address, ...) are filled in
// with the simulated phone on the real adb client, a companion on loopback and folders of the
// test's own, and each must end with exit code 0 and the output its comment promises.
// Network: the README's address is always replaced by the loopback companion's, and `discover`
// only listens, on this test's own port, for a bounded time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "support/companion_process.h"
#include "support/simulated_phone.h"
#include "support/test_support.h"

using velomere::test::CompanionProcess;
using velomere::test::readFile;
using velomere::test::SimulatedPhone;
using velomere::test::writeFile;

namespace {

const QString kAdb = QStringLiteral("/usr/bin/adb");

// The code lines of the first ```sh block under "## Command line" in the README, each
// without its comment.
QStringList readmeExamples() {
    QFile readme(QStringLiteral(VELOMERE_TEST_DATA_DIR "/../../README.md"));
    if (!readme.open(QIODevice::ReadOnly)) return {};
    QStringList examples;
    bool inSection = false;
    bool inBlock = false;
    for (const QString &line : QString::fromUtf8(readme.readAll()).split('\n')) {
        if (!inBlock && line.startsWith("## ")) {
            inSection = line.trimmed() == "## Command line";
            continue;
        }
        if (!inSection) continue;
        if (!inBlock) {
            inBlock = line.trimmed() == "```sh";
            continue;
        }
        if (line.trimmed() == "```") break;
        const QString code = line.section(" #", 0, 0).trimmed();
        if (!code.isEmpty()) examples.append(code);
    }
    return examples;
}

QJsonArray arrayOf(const QByteArray &out) {
    return QJsonDocument::fromJson(out).array();
}

// Whether one of `array`'s objects has `value` under `key`.
bool holds(const QJsonArray &array, const QString &key, const QJsonValue &value) {
    return std::any_of(array.begin(), array.end(),
                       [&](const QJsonValue &item) { return item.toObject()[key] == value; });
}

}  // namespace

class TestE2eCliReadme : public QObject {
    Q_OBJECT
    SimulatedPhone m_phone;
    CompanionProcess m_companion;
    QTemporaryDir m_computer;
    QMap<QString, QString> m_placeholders;

    QString computerPath(const QString &relative) const { return m_computer.filePath(relative); }

    // The example's words with its placeholders filled in; a word that looks like a
    // placeholder the test does not know fails the test, so that a new one is noticed.
    QStringList argumentsOf(const QString &line) {
        QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.value(0) != "velomere-cli") return {};
        words.removeFirst();
        QStringList arguments;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString &word = words[i];
            if (word == "[--adb" && words.value(i + 1) == "PATH]") {
                arguments << "--adb" << kAdb;
                ++i;
            } else if (m_placeholders.contains(word)) {
                arguments << m_placeholders[word];
            } else if (QRegularExpression("^[0-9.]+:[0-9]+$").match(word).hasMatch()) {
                // Never the README's address: only the companion on loopback.
                arguments << m_companion.address();
            } else if (QRegularExpression("^[A-Z][A-Z_]+$").match(word).hasMatch()) {
                qWarning("unknown placeholder %s", qPrintable(word));
                return {};
            } else {
                arguments << word;
            }
        }
        // Listening for the companion's beacon, which goes to this test's port on loopback.
        if (arguments == QStringList{"discover"})
            arguments << QString::number(velomere::test::testDiscoveryPort());
        return arguments;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo(kAdb).isExecutable()) QSKIP("the adb client is not installed");
        QVERIFY2(!readmeExamples().isEmpty(), "no examples in the README's Command line section");
        QVERIFY2(m_phone.start() && m_phone.connect(), qPrintable(m_phone.error()));
        QVERIFY(QDir(m_phone.storage()).mkpath("DCIM"));
        QVERIFY(writeFile(m_phone.storage() + "/DCIM/photo.jpg", "phone photo"));
        m_companion.put("DCIM/a.jpg", "companion photo");
        QVERIFY(m_companion.start());
        // FILE: a file to copy; DIR: a folder with two copies of one photo; SRC_DIR holds a
        // file that DST_DIR lacks.
        QVERIFY(writeFile(computerPath("notes.txt"), "computer notes"));
        QVERIFY(writeFile(computerPath("photos/one.jpg"), "the same photo"));
        QVERIFY(writeFile(computerPath("photos/again.jpg"), "the same photo"));
        QVERIFY(writeFile(computerPath("src/new.txt"), "new"));
        QVERIFY(QDir(m_computer.path()).mkpath("dst"));
        m_placeholders = {{"SERIAL", m_phone.serial()},     {"FILE", computerPath("notes.txt")},
                          {"DIR", computerPath("photos")},  {"SRC_DIR", computerPath("src")},
                          {"DST_DIR", computerPath("dst")}, {"PIN", m_companion.pin()}};
    }

    void examples_data() {
        QTest::addColumn<QString>("line");
        for (const QString &line : readmeExamples()) QTest::newRow(qPrintable(line)) << line;
    }
    void examples() {
        QFETCH(QString, line);
        const QStringList arguments = argumentsOf(line);
        QVERIFY2(!arguments.isEmpty(), qPrintable("cannot run: " + line));
        QProcess cli;
        // adb as the CLI finds it by itself talks to the phone's own server; no saved
        // setting of the user's is read.
        QProcessEnvironment environment = m_phone.adbEnvironment();
        environment.insert("HOME", velomere::test::homeDir());
        environment.insert("XDG_CONFIG_HOME", velomere::test::homeDir() + "/.config");
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(VELOMERE_CLI), arguments);
        QVERIFY(cli.waitForStarted());
        QVERIFY(cli.waitForFinished(120000));
        const QByteArray out = cli.readAllStandardOutput();
        const QByteArray err = cli.readAllStandardError();
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
                 qPrintable(arguments.join(' ') + "\n" + QString::fromUtf8(err)));

        QStringList words = arguments;
        if (words.value(0) == "--adb") words.remove(0, 2);
        const QString command = words.value(0);
        if (command == "devices") {
            QVERIFY2(holds(arrayOf(out), "serial", m_phone.serial()), out.constData());
        } else if (command == "hwid") {
            QCOMPARE(out, QByteArray("VELOMERESIM0001\n"));
        } else if (command == "scheme") {
            const QJsonObject roles = QJsonDocument::fromJson(out).object();
            QVERIFY2(QRegularExpression("^#[0-9A-Fa-f]{6}$")
                         .match(roles["primary"].toString())
                         .hasMatch(),
                     out.constData());
        } else if (command == "local-ls") {
            QVERIFY2(
                holds(arrayOf(out), "name", "one.jpg") && holds(arrayOf(out), "name", "again.jpg"),
                out.constData());
        } else if (command == "dupes") {
            const QJsonArray groups = arrayOf(out);
            QCOMPARE(groups.size(), 1);
            QCOMPARE(groups[0].toArray().size(), 2);
        } else if (command == "plan") {
            QVERIFY2(out.contains("new.txt"), out.constData());
        } else if (command == "ls") {
            QVERIFY2(holds(arrayOf(out), "name", "DCIM"), out.constData());
        } else if (command == "push") {
            // One report a line, the last one the whole copy's; the file is in the folder.
            const QList<QByteArray> reports = out.trimmed().split('\n');
            const QJsonObject last = QJsonDocument::fromJson(reports.last()).object();
            QVERIFY2(last["done"].toBool(), out.constData());
            QCOMPARE(last["bytesTotal"].toInteger(), qint64(sizeof("computer notes") - 1));
            for (const QByteArray &report : reports)
                QVERIFY2(QJsonDocument::fromJson(report).isObject(), report.constData());
            QCOMPARE(readFile(m_phone.storage() + "/notes.txt"), QByteArray("computer notes"));
        } else if (command == "wifi") {
            QVERIFY2(holds(arrayOf(out), "name", "DCIM"), out.constData());
        } else if (command == "discover") {
            QVERIFY2(holds(arrayOf(out), "port", m_companion.port()), out.constData());
        } else {
            // An example without a check of its own: its output is JSON, one document a line.
            for (const QByteArray &document : out.trimmed().split('\n'))
                QVERIFY2(document.isEmpty() || !QJsonDocument::fromJson(document).isNull(),
                         document.constData());
        }
    }
};

VELOMERE_TEST_MAIN(TestE2eCliReadme)
#include "test_e2e_cli_readme.moc"
