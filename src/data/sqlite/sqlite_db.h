// A thin owner of one SQLite connection and its prepared statements, turning SQLite's error
// codes into velomere::Exception with SQLite's own message. Shared by the listing cache and the
// trash record.
#pragma once

#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace velomere {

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
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Executes one or more statements without parameters.
    void exec(const char *sql);
    SqliteStatement prepare(const char *sql) { return SqliteStatement(m_db, sql); }
    qint64 lastInsertRowId() const;

private:
    sqlite3 *m_db = nullptr;
};

// The per-user application data folder in native separators, created when missing. Raises
// Exception when the platform offers none or it cannot be created.
QString appDataDir();

}  // namespace velomere
