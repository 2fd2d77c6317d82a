#include "support/test_support.h"

#include "core/platform.h"

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace velomere::test {

namespace {
QTemporaryDir *homeHolder() {
    static QTemporaryDir dir(QDir::tempPath() + "/velomere-home-XXXXXX");
    return &dir;
}
}  // namespace

void isolateHome() {
    // A child process of a test shares its parent's home.
    const QString inherited = qEnvironmentVariable("VELOMERE_TEST_HOME");
    const QString home = inherited.isEmpty() ? homeHolder()->path() : inherited;
    qputenv("VELOMERE_TEST_HOME", home.toUtf8());
    platform::useUserFolders(home);
    qunsetenv("USERPROFILE");
    // Whatever still asks QStandardPaths for a config, data or cache folder gets a test one.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Velomere");
    QCoreApplication::setApplicationName("Velomere");
}

QString homeDir() {
    return qEnvironmentVariable("VELOMERE_TEST_HOME");
}

bool waitUntil(const std::function<bool()> &condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    if (size > 0) std::memcpy(bytes.data(), words.constData(), size_t(size));
    return bytes;
}

QStringList partsIn(const QString &folder) {
    return QDir(folder).entryList({".velomere-part-*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList liveDescendants() {
    // pid -> (parent, name, state) of every process.
    struct Row {
        qint64 parent;
        QString name;
        QChar state;
    };
    QHash<qint64, Row> rows;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool ok = false;
        const qint64 id = pid.toLongLong(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open) continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() < 2) continue;
        rows.insert(id, {rest[1].toLongLong(), text.mid(open + 1, close - open - 1),
                         rest[0].isEmpty() ? QChar() : rest[0][0]});
    }
    const qint64 self = QCoreApplication::applicationPid();
    QStringList names;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (it->state == QLatin1Char('Z')) continue;
        for (qint64 up = it->parent; up > 1 && rows.contains(up); up = rows[up].parent) {
            if (up == self) {
                names.append(it->name);
                break;
            }
        }
    }
    return names;
}

StandinAdb::StandinAdb() {
    m_scenario.insert("log", m_dir.filePath("calls.jsonl"));
    save();
    qputenv("VELOMERE_ADB_SCENARIO", m_dir.filePath("scenario.json").toUtf8());
}

StandinAdb::~StandinAdb() {
    qunsetenv("VELOMERE_ADB_SCENARIO");
}

QString StandinAdb::program() {
    return QStringLiteral(VELOMERE_STANDIN_ADB);
}

QJsonObject StandinAdb::response(const QString &out, int exitCode, const QString &err) {
    return QJsonObject{{"stdout", out}, {"stderr", err}, {"exit", exitCode}};
}

StandinAdb &StandinAdb::devices(const QStringList &rows) {
    m_scenario.insert("devices", QJsonArray::fromStringList(rows));
    save();
    return *this;
}

StandinAdb &StandinAdb::on(const QStringList &args, const QString &out, int exitCode,
                           const QString &err) {
    QJsonObject entry = response(out, exitCode, err);
    entry.insert("args", QJsonArray::fromStringList(args));
    m_commands.append(entry);
    save();
    return *this;
}

StandinAdb &StandinAdb::onPrefix(const QStringList &prefix, const QString &out, int exitCode,
                                 const QString &err) {
    QJsonObject entry = response(out, exitCode, err);
    entry.insert("prefix", QJsonArray::fromStringList(prefix));
    m_commands.append(entry);
    save();
    return *this;
}

StandinAdb &StandinAdb::onSequence(const QStringList &args, const QList<QJsonObject> &responses,
                                   bool prefix) {
    QJsonArray list;
    for (const auto &r : responses) list.append(r);
    m_commands.append(QJsonObject{{prefix ? "prefix" : "args", QJsonArray::fromStringList(args)},
                                  {"responses", list}});
    save();
    return *this;
}

StandinAdb &StandinAdb::storage(const QString &dir) {
    return set("storage", dir);
}

StandinAdb &StandinAdb::set(const QString &key, const QJsonValue &value) {
    m_scenario.insert(key, value);
    save();
    return *this;
}

QList<QStringList> StandinAdb::calls() const {
    QList<QStringList> calls;
    QFile log(m_dir.filePath("calls.jsonl"));
    if (!log.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        QStringList args;
        for (const auto &v : QJsonDocument::fromJson(line).array()) args.append(v.toString());
        calls.append(args);
    }
    return calls;
}

void StandinAdb::save() {
    m_scenario.insert("commands", m_commands);
    QFile file(m_dir.filePath("scenario.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(m_scenario).toJson());
}

QString adbPathOfKind(const QTemporaryDir &dir, const QString &kind) {
    if (kind == QLatin1String("folder")) return dir.path();
    if (kind == QLatin1String("missing")) return dir.filePath("some/gone/velomere-standin-adb");
    const QString path = dir.filePath("adb");
    writeFile(path, "#!/bin/sh\n");
    if (kind == QLatin1String("program"))
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

}  // namespace velomere::test
