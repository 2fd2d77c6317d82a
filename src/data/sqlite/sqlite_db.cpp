/*
 * Wraps the SQLite C API so that failures arrive as exceptions and handles are released by
 * destructors. A SqliteDb owns the connection, and prepare() hands out SqliteStatement objects
 * that borrow its pointer: values are bound, step() moves from row to row, and the column readers
 * look at the row it stopped on. Failed calls on an open connection end in raise(). The free
 * functions at the end find the data folder, test that it can be written and move a damaged
 * database out of the way.
 */
#include "data/sqlite/sqlite_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include "core/errors.h"
#include "core/platform.h"

namespace velomere {

namespace {
// Both details describe the connection's latest call, so this has to run before anything else uses
// the connection.
[[noreturn]] void raise(sqlite3 *db) {
    throw SqliteException(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
}
}  // namespace

bool SqliteException::isDamage() const {
    // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779
    // & 0xff gives 11, which is SQLITE_CORRUPT.
    const int primary = m_code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) raise(db);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt) {
    // The moved-from object's destructor still runs; finalising a null statement does nothing.
    other.m_stmt = nullptr;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::fail() const {
    raise(m_db);
}

SqliteStatement &SqliteStatement::bind(int index, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, since `utf8` is gone when this returns.
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail();
    return *this;
}

SqliteStatement &SqliteStatement::bindUtf8(int index, const QByteArray &text) {
    if (sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_STATIC) !=
        SQLITE_OK)
        fail();
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value) {
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) fail();
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK) fail();
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void SqliteStatement::reset() {
    // The outcome of the previous run was already reported by step().
    sqlite3_reset(m_stmt);
    // sqlite3_reset() keeps the bound values; without this a parameter left unbound in the next
    // run would reuse the old one instead of being NULL.
    sqlite3_clear_bindings(m_stmt);
}

void SqliteStatement::close() {
    const int rc = sqlite3_finalize(m_stmt);
    // Cleared before fail() can throw, so that the destructor does not finalise the same statement
    // twice.
    m_stmt = nullptr;
    if (rc != SQLITE_OK) fail();
}

int SqliteStatement::columnIndex(const char *name) const {
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i)
        if (qstrcmp(sqlite3_column_name(m_stmt, i), name) == 0) return i;
    return -1;
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const {
    // The text is asked for first because that call may convert the value to UTF-8, and the byte
    // count must describe the converted form. NULL gives a null pointer and so a null QString.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column));
}

SqliteDb::SqliteDb(const QString &file)
    : SqliteDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {}

SqliteDb::SqliteDb(const QString &file, int flags) {
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here: the destructor does not run for an object whose constructor threw.
        const QString message =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteException(message, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

std::unique_ptr<SqliteDb> SqliteDb::openReadOnly(const QString &file) {
    return std::unique_ptr<SqliteDb>(new SqliteDb(file, SQLITE_OPEN_READONLY));
}

SqliteDb::~SqliteDb() {
    sqlite3_close_v2(m_db);
}

void SqliteDb::exec(const char *sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise(m_db);
}

qint64 SqliteDb::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

bool SqliteDb::isReadOnly() const {
    return sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteDb::requireIntact() {
    SqliteStatement check = prepare("PRAGMA quick_check(1)");
    // With a limit of 1 the check answers a single row, either "ok" or the first fault.
    if (!check.step()) return;
    const QString verdict = check.text(0);
    if (verdict != QLatin1String("ok")) throw SqliteException(verdict, SQLITE_CORRUPT);
}

QString appDataDir() {
    const QString dir = QDir::toNativeSeparators(platform::dataFolder());
    if (dir.isEmpty()) throw Exception(QStringLiteral("No per-user data folder is available"));
    if (!QDir().mkpath(dir))
        throw FileSystemException(QStringLiteral("Cannot create the data folder"), dir);
    return dir;
}

void requireWritableFolder(const QString &dir) {
    // The process id keeps two running instances from removing each other's probe.
    QFile probe(QDir(dir).filePath(
        QStringLiteral(".velomere-write-check-%1").arg(QCoreApplication::applicationPid())));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemException(
            QStringLiteral("The data folder cannot be written (%1)").arg(probe.errorString()), dir);
    probe.close();
    probe.remove();
}

QString setAsideDamagedFile(const QString &file) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString backup = QStringLiteral("%1.damaged-%2").arg(file, stamp);
    // Two repairs within one second must not meet: the first backup stays as it is.
    for (int n = 2; QFileInfo::exists(backup) && n < 1000; ++n)
        backup = QStringLiteral("%1.damaged-%2-%3").arg(file, stamp).arg(n);
    // QFile::rename() refuses an existing target, so if even the name ending in -999 is taken this
    // raises instead of overwriting a backup.
    QFile damaged(file);
    if (!damaged.rename(backup))
        throw FileSystemException(
            QStringLiteral("The damaged file cannot be set aside (%1)").arg(damaged.errorString()),
            file);
    // A journal left by an interrupted write belongs to the damaged file; applied to the new
    // file it would damage that one too.
    const QString journal = file + QStringLiteral("-journal");
    if (QFileInfo::exists(journal) && !QFile::rename(journal, backup + QStringLiteral("-journal")))
        QFile::remove(journal);
    return backup;
}

}  // namespace velomere
