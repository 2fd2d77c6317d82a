// A thin owner of one SQLite connection and its prepared statements, turning SQLite's error
// codes into SqliteException with SQLite's own message, plus the few file-level helpers both
// stores need to survive a damaged file: telling damage apart from other failures, and setting
// a damaged file aside. Shared by the listing cache and the trash record.
#pragma once

#include <QString>

#include <memory>

#include "core/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velomere {

// A failure reported by SQLite: its message, and its extended result code so that callers can
// tell a damaged file from a full disk or a busy lock.
class SqliteException : public Exception {
public:
    SqliteException(QString message, int code) : Exception(std::move(message)), m_code(code) {}
    int code() const { return m_code; }
    // The file is not a database or its content contradicts itself: nothing but setting it
    // aside makes it usable again.
    bool isDamage() const;

private:
    int m_code;
};

// One prepared statement; finalised when it goes out of scope. Parameters count from 1,
// columns from 0.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&) = delete;
    SqliteStatement(const SqliteStatement &) = delete;
    ~SqliteStatement();

    SqliteStatement &bind(int index, const QString &text);
    // UTF-8 text that SQLite reads in place: it must stay unchanged until the statement has run.
    SqliteStatement &bindUtf8(int index, const QByteArray &text);
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bindNull(int index);

    // Runs the statement one step: true when a row is ready to read, false when it is done.
    bool step();
    // Makes the statement ready to run again with new parameters.
    void reset();
    // Finalises the statement now and raises the failure of its last run, if any.
    void close();

    int columnIndex(const char *name) const;  // -1 when the result has no such column
    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;

private:
    [[noreturn]] void fail() const;

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// One connection, opened read-write and created when absent, closed with the object.
class SqliteDb {
public:
    explicit SqliteDb(const QString &file);
    // Opens an existing file for reading only (reading what is left of a damaged store).
    static std::unique_ptr<SqliteDb> openReadOnly(const QString &file);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Executes one or more statements without parameters.
    void exec(const char *sql);
    SqliteStatement prepare(const char *sql) { return SqliteStatement(m_db, sql); }
    qint64 lastInsertRowId() const;
    // True when SQLite could open the file for reading only (a read-only file).
    bool isReadOnly() const;
    // Raises SqliteException (SQLITE_CORRUPT) when SQLite's quick check of the file finds a
    // fault; its message is the first fault found.
    void requireIntact();

private:
    SqliteDb(const QString &file, int flags);

    sqlite3 *m_db = nullptr;
};

// The per-user application data folder (platform::dataFolder) in native separators, created
// when missing. Raises Exception when the platform offers none or it cannot be created.
QString appDataDir();

// Raises FileSystemException naming `dir` when no file can be created in it: the stores check
// this at start-up, because SQLite opens an existing file in a read-only folder without
// complaint and fails only at the first write.
void requireWritableFolder(const QString &dir);

// Moves a damaged database file, with its rollback journal if there is one, to
// "<file>.damaged-<yyyyMMdd-HHmmss>" beside it, so that a new file can take its place while the
// old one stays for a later look. Answers the new name; raises FileSystemException naming the
// file when it cannot be moved.
QString setAsideDamagedFile(const QString &file);

}  // namespace velomere
