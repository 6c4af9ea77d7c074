#pragma once
// Reading the qsos.db that a running (or ended) copy of the program writes,
// from the end-to-end tests: read-only, waiting out the program's write
// locks for up to 2 s. A file that is not there, or cannot be read, gives no
// rows.

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <sqlite3.h>

namespace vantrel::test {

// Every row of `sql` (text columns), in the order the query gives.
inline QList<QStringList> stored_rows(const QString& path, const char* sql) {
    QList<QStringList> rows;
    if (!QFile::exists(path)) return rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            rows << row;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// dx_call of every qsos row, oldest first.
inline QStringList stored_calls(const QString& path) {
    QStringList calls;
    for (const QStringList& row : stored_rows(path, "SELECT dx_call FROM qsos ORDER BY id")) calls << row.value(0);
    return calls;
}

}  // namespace vantrel::test
