/*
 * Keeps pending connects and sealed tokens in a database, SQLite or PostgreSQL, behind one
 * interface; open_store picks the kind from the database setting. Each constructor opens its
 * connection and creates or checks the schema inside a transaction, so a store that exists is
 * ready for use. A connect goes in through put_state and comes out at most once through
 * take_state, which deletes the row as it reads it. Each store has one connection guarded by a
 * mutex, which its public operations hold from start to end. Database failures surface as
 * StoreError, except in healthy, which turns them into false.
 */
#include "store.hpp"

#include <libpq-fe.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <mutex>

namespace connect_service {

namespace {

// The schema's version; a database made by a later varmo-connect is refused, an older one is
// brought up to this one step by step.
constexpr int SCHEMA_VERSION = 1;

// A state is kept as its SHA-256: whoever reads the database cannot finish a connect in flight.
std::string state_key(const std::string& state) {
    // EVP_Digest sets length to 32 for SHA-256, so the key is 64 hexadecimal characters; the
    // buffer has room for the largest digest OpenSSL supports.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(state.data(), state.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xAF becomes "af". Changing this form would make
        // the rows already stored impossible to find.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Public methods take the mutex and the private helpers do not, because the mutex is not recursive
// and healthy calls query_int while holding it. A Statement is declared after the lock, so it is
// finalized before the lock is released.
class SqliteStore : public Store {
public:
    explicit SqliteStore(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // SQLite usually hands out a handle even when opening fails; it carries the error text
            // and must still be closed, after the text has been copied.
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("Cannot open the database " + path + ": " + reason);
        }
        // Several processes may share the file: a writer waits for another instead of failing.
        sqlite3_busy_timeout(db_, 5000);
        try {
            exec("PRAGMA journal_mode=WAL");
            // In WAL mode this level can lose the latest commits at a power cut, but it does not
            // corrupt the database.
            exec("PRAGMA synchronous=NORMAL");
            // IMMEDIATE takes the write lock now, before the version is read. Of two processes
            // starting on a new file, the second waits, then reads version 1 and skips the
            // creation.
            exec("BEGIN IMMEDIATE");
            exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            // On a new database the table is empty, MAX gives NULL and COALESCE turns it into 0,
            // so the first step below runs.
            const int version = query_int("SELECT COALESCE(MAX(version), 0) FROM schema_version");
            if (version > SCHEMA_VERSION)
                throw StoreError("The database " + path + " has schema version " + std::to_string(version) +
                                 ", newer than this varmo-connect knows (" + std::to_string(SCHEMA_VERSION) + ")");
            // Each schema step belongs under its own version test, so that an older database runs
            // just the steps it lacks. Tables, index and version number are committed together.
            if (version < 1) {
                exec("CREATE TABLE connect_states (state_key TEXT PRIMARY KEY, port INTEGER NOT NULL, "
                     "store_keys INTEGER NOT NULL, environment TEXT NOT NULL, expires_at INTEGER NOT NULL)");
                exec("CREATE INDEX connect_states_expiry ON connect_states (expires_at)");
                exec("CREATE TABLE kept_tokens (id INTEGER PRIMARY KEY AUTOINCREMENT, realm_id TEXT NOT NULL, "
                     "environment TEXT NOT NULL, kept_at INTEGER NOT NULL, sealed TEXT NOT NULL)");
                exec("DELETE FROM schema_version");
                exec("INSERT INTO schema_version (version) VALUES (1)");
            }
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Abandoned connects are removed here, on the next put, so no separate cleanup task is needed.
    // A state that is already stored violates the primary key and throws StoreError.
    void put_state(const std::string& state, const PendingConnect& p, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement purge(*this, "DELETE FROM connect_states WHERE expires_at <= ?");
        purge.bind(1, now);
        purge.done();
        Statement insert(*this, "INSERT INTO connect_states (state_key, port, store_keys, environment, expires_at) "
                                "VALUES (?, ?, ?, ?, ?)");
        insert.bind(1, state_key(state));
        insert.bind(2, p.port);
        insert.bind(3, p.store_keys ? 1 : 0);
        insert.bind(4, p.environment);
        insert.bind(5, p.expires_at);
        insert.done();
    }

    std::optional<PendingConnect> take_state(const std::string& state, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        // One statement: the row is gone for every other taker the moment it is read.
        Statement take(*this, "DELETE FROM connect_states WHERE state_key = ? "
                              "RETURNING port, store_keys, environment, expires_at");
        take.bind(1, state_key(state));
        // No row means that the state was not stored, was purged or has already been taken; the
        // caller cannot tell these apart.
        if (!take.row()) return std::nullopt;
        PendingConnect p;
        // The columns must be read before finish_rows steps the statement on, because the current
        // row's values are gone after that.
        p.port = sqlite3_column_int(take.stmt, 0);
        p.store_keys = sqlite3_column_int(take.stmt, 1) != 0;
        p.environment = take.text(2);
        p.expires_at = sqlite3_column_int64(take.stmt, 3);
        take.finish_rows();
        // The row is deleted even when it has expired. The limit itself counts as expired, as in
        // the purge: with expires_at 1600, a take at 1599 succeeds and one at 1600 does not.
        if (p.expires_at <= now) return std::nullopt;
        return p;
    }

    // Adds a row each time and leaves earlier rows of the same realm in place. The sealed text is
    // stored as it is given.
    void keep_tokens(const std::string& realm_id, const std::string& environment, const std::string& sealed,
                     std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement insert(*this, "INSERT INTO kept_tokens (realm_id, environment, kept_at, sealed) VALUES (?, ?, ?, ?)");
        insert.bind(1, realm_id);
        insert.bind(2, environment);
        insert.bind(3, now);
        insert.bind(4, sealed);
        insert.done();
    }

    std::vector<KeptEntry> kept() override {
        std::lock_guard lock(mutex_);
        Statement select(*this, "SELECT realm_id, environment, kept_at FROM kept_tokens ORDER BY id");
        std::vector<KeptEntry> out;
        while (select.row())
            out.push_back({select.text(0), select.text(1), sqlite3_column_int64(select.stmt, 2)});
        return out;
    }

    // The newest entry is chosen by id, the order of insertion, so a clock that was set back does
    // not change which one is returned.
    std::optional<std::string> kept_tokens(const std::string& realm_id) override {
        std::lock_guard lock(mutex_);
        Statement select(*this, "SELECT sealed FROM kept_tokens WHERE realm_id = ? ORDER BY id DESC LIMIT 1");
        select.bind(1, realm_id);
        if (!select.row()) return std::nullopt;
        std::string sealed = select.text(0);
        select.finish_rows();
        return sealed;
    }

    // Reads a real table, so the database file is used as well as the handle. Any count passes;
    // trouble shows as a StoreError.
    bool healthy() override {
        std::lock_guard lock(mutex_);
        try {
            return query_int("SELECT COUNT(*) FROM schema_version") >= 0;
        } catch (const StoreError&) {
            return false;
        }
    }

private:
    // Owns one prepared statement and finalizes it on every way out of a method, exceptions
    // included. If preparing fails, SQLite leaves stmt null, so nothing is left to free when the
    // constructor throws.
    struct Statement {
        Statement(SqliteStore& store, const char* sql) : db(store.db_) {
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail();
        }
        ~Statement() { sqlite3_finalize(stmt); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        // Parameters are numbered from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite
        // copy the bytes, which lets callers pass a temporary such as the result of state_key.
        void bind(int i, const std::string& value) {
            if (sqlite3_bind_text(stmt, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
                fail();
        }
        void bind(int i, std::int64_t value) {
            if (sqlite3_bind_int64(stmt, i, value) != SQLITE_OK) fail();
        }
        void bind(int i, int value) { bind(i, static_cast<std::int64_t>(value)); }
        // True means a row is ready to read and false that the statement has finished. Any other
        // result throws, including a lock still held by another process when the busy timeout
        // ends.
        bool row() {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) return true;
            if (rc != SQLITE_DONE) fail();
            return false;
        }
        void done() {
            while (row()) {
            }
        }
        // RETURNING and LIMIT statements finish their work only when stepped to the end.
        void finish_rows() { done(); }
        // The text is fetched before its length because that call may convert the value, and the
        // length must be that of the converted form. NULL becomes an empty string.
        std::string text(int column) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
        }
        [[noreturn]] void fail() { throw StoreError(std::string("Database failure: ") + sqlite3_errmsg(db)); }
        sqlite3* db;
        sqlite3_stmt* stmt = nullptr;
    };

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is copied before it is released; SQLite allocated it, so sqlite3_free
            // must release it.
            std::string reason = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw StoreError("Database failure: " + reason);
        }
    }
    // Gives the first column of the first row, or 0 when there is no row.
    int query_int(const char* sql) {
        Statement s(*this, sql);
        if (!s.row()) return 0;
        const int value = sqlite3_column_int(s.stmt, 0);
        s.finish_rows();
        return value;
    }

    sqlite3* db_ = nullptr;
    // It also protects error texts: sqlite3_errmsg describes the latest call on the connection,
    // which without the lock could be another thread's.
    std::mutex mutex_;
};

// PostgreSQL through libpq: one connection, its statements one at a time, made again when the
// server dropped it.
class PostgresStore : public Store {
public:
    explicit PostgresStore(const std::string& url) : url_(url) {
        std::lock_guard lock(mutex_);
        connect_locked();
        try {
            // The set-up uses run and not run_again: a reconnect halfway would lose the
            // transaction and its advisory lock, and the remaining statements would run outside
            // both.
            run("BEGIN", {});
            // Two instances starting at once make the schema one after the other.
            run("SELECT pg_advisory_xact_lock(7652)", {});
            run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {});
            Result got = run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
            const int version = std::stoi(PQgetvalue(got.get(), 0, 0));
            if (version > SCHEMA_VERSION)
                throw StoreError("The database has schema version " + std::to_string(version) +
                                 ", newer than this varmo-connect knows (" + std::to_string(SCHEMA_VERSION) + ")");
            if (version < 1) {
                run("CREATE TABLE connect_states (state_key TEXT PRIMARY KEY, port INTEGER NOT NULL, "
                    "store_keys BOOLEAN NOT NULL, environment TEXT NOT NULL, expires_at BIGINT NOT NULL)",
                    {});
                run("CREATE INDEX connect_states_expiry ON connect_states (expires_at)", {});
                run("CREATE TABLE kept_tokens (id BIGSERIAL PRIMARY KEY, realm_id TEXT NOT NULL, "
                    "environment TEXT NOT NULL, kept_at BIGINT NOT NULL, sealed TEXT NOT NULL)",
                    {});
                run("DELETE FROM schema_version", {});
                run("INSERT INTO schema_version (version) VALUES (1)", {});
            }
            // PostgreSQL creates tables transactionally, so a failure before this point leaves no
            // partial schema; closing the connection rolls it back. The commit also releases the
            // advisory lock.
            run("COMMIT", {});
        } catch (...) {
            // A constructor that throws runs no destructor: the connection is closed here.
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }
    ~PostgresStore() override { PQfinish(conn_); }
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void put_state(const std::string& state, const PendingConnect& p, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        run_again("DELETE FROM connect_states WHERE expires_at <= $1", {std::to_string(now)});
        // All parameters travel as text and the server converts them to the column types, hence
        // "true" and "false" for the BOOLEAN column.
        run_again("INSERT INTO connect_states (state_key, port, store_keys, environment, expires_at) "
                  "VALUES ($1, $2, $3, $4, $5)",
                  {state_key(state), std::to_string(p.port), p.store_keys ? "true" : "false", p.environment,
                   std::to_string(p.expires_at)});
    }

    // When two instances take the same state at once, the second DELETE waits for the first and
    // then finds no row, so only one gets the connect. An expired row is deleted too, but not
    // returned.
    std::optional<PendingConnect> take_state(const std::string& state, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Result r = run_again("DELETE FROM connect_states WHERE state_key = $1 "
                             "RETURNING port, store_keys, environment, expires_at",
                             {state_key(state)});
        // state_key is the primary key, so the result has either one row or none.
        if (PQntuples(r.get()) != 1) return std::nullopt;
        PendingConnect p;
        p.port = std::stoi(PQgetvalue(r.get(), 0, 0));
        // PostgreSQL writes a boolean in text form as "t" or "f".
        p.store_keys = PQgetvalue(r.get(), 0, 1)[0] == 't';
        p.environment = PQgetvalue(r.get(), 0, 2);
        p.expires_at = std::stoll(PQgetvalue(r.get(), 0, 3));
        if (p.expires_at <= now) return std::nullopt;
        return p;
    }

    void keep_tokens(const std::string& realm_id, const std::string& environment, const std::string& sealed,
                     std::int64_t now) override {
        std::lock_guard lock(mutex_);
        run_again("INSERT INTO kept_tokens (realm_id, environment, kept_at, sealed) VALUES ($1, $2, $3, $4)",
                  {realm_id, environment, std::to_string(now), sealed});
    }

    // Lists the entries oldest first and without their sealed text. The values are copied into
    // strings, as the pointers from PQgetvalue die with the result.
    std::vector<KeptEntry> kept() override {
        std::lock_guard lock(mutex_);
        Result r = run_again("SELECT realm_id, environment, kept_at FROM kept_tokens ORDER BY id", {});
        std::vector<KeptEntry> out;
        out.reserve(static_cast<size_t>(PQntuples(r.get())));
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out.push_back(
                {PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1), std::stoll(PQgetvalue(r.get(), i, 2))});
        return out;
    }

    std::optional<std::string> kept_tokens(const std::string& realm_id) override {
        std::lock_guard lock(mutex_);
        Result r = run_again("SELECT sealed FROM kept_tokens WHERE realm_id = $1 ORDER BY id DESC LIMIT 1", {realm_id});
        if (PQntuples(r.get()) != 1) return std::nullopt;
        return std::string(PQgetvalue(r.get(), 0, 0));
    }

    // Goes through run_again, so a health check also restores a dropped connection; it reports
    // false only if that fails or the query does.
    bool healthy() override {
        std::lock_guard lock(mutex_);
        try {
            run_again("SELECT 1", {});
            return true;
        } catch (const StoreError&) {
            return false;
        }
    }

private:
    struct Clear {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    using Result = std::unique_ptr<PGresult, Clear>;

    // The caller holds the mutex. The old connection is closed first, and on failure conn_ stays
    // null. libpq accepts that: PQfinish ignores null and PQstatus reports it as a bad connection,
    // so the next run_again tries to connect again.
    void connect_locked() {
        PQfinish(conn_);
        conn_ = PQconnectdb(url_.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string reason = conn_ ? PQerrorMessage(conn_) : "out of memory";
            // libpq ends its messages with a line break, which would otherwise split the error
            // text.
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
                reason.pop_back();
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError("Cannot connect to the PostgreSQL database: " + reason);
        }
        // Nothing the service sends waits long: a stuck server is a failure, not a hang.
        PQclear(PQexec(conn_, "SET statement_timeout = 10000"));
        // Session settings end with the connection, so they are made here for each new one. This
        // one keeps out notices such as the one CREATE TABLE IF NOT EXISTS gives for a table that
        // exists.
        PQclear(PQexec(conn_, "SET client_min_messages = warning"));
    }

    // The array holds pointers into params, whose strings must stay alive and unchanged until the
    // call returns. The first entry is $1.
    Result run(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& p : params)
            values.push_back(p.c_str());
        Result r(
            PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
        // A null result, as when memory runs out, counts as a failure. A query that finds no rows
        // is still PGRES_TUPLES_OK, so emptiness is left to the caller.
        const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string reason = PQerrorMessage(conn_);
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
                reason.pop_back();
            throw StoreError("Database failure: " + reason);
        }
        return r;
    }

    // A statement on a connection the server has dropped (a restart) is tried once more on a
    // new connection.
    Result run_again(const char* sql, const std::vector<std::string>& params) {
        // Covers a connection already known to be lost, including the null one left by an earlier
        // failed reconnect.
        if (PQstatus(conn_) != CONNECTION_OK) connect_locked();
        try {
            return run(sql, params);
        } catch (const StoreError&) {
            // A connection that is still good means the statement itself was refused, and
            // repeating it would not help. After a reconnect there is one more try, whose failure
            // goes to the caller.
            if (PQstatus(conn_) == CONNECTION_OK) throw;
            connect_locked();
            return run(sql, params);
        }
    }

    std::string url_;
    PGconn* conn_ = nullptr;
    std::mutex mutex_;
};

} // namespace

// Searching backwards from position 0 can match only at the start, so this is a prefix test. It is
// case-sensitive.
bool is_postgresql_url(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

// Whatever is not a PostgreSQL URL is taken as the path of an SQLite file, which is created if it
// does not exist. A StoreError from the constructor passes through, so the caller gets a working
// store or none.
std::unique_ptr<Store> open_store(const std::string& database) {
    if (is_postgresql_url(database)) return std::make_unique<PostgresStore>(database);
    return std::make_unique<SqliteStore>(database);
}

} // namespace connect_service
