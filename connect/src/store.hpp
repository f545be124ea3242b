#pragma once
// Where the connect service keeps what must outlive one request: the states of connects in
// flight (so that a restart loses none and several instances can serve one public URL) and the
// tokens kept for a connect that asked for it. SQLite for one host, PostgreSQL for several.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace connect_service {

/// What a state stands for until the user comes back from Intuit.
struct PendingConnect {
    int port = 0;
    bool store_keys = false;
    std::string environment;
    std::int64_t expires_at = 0; // seconds since the epoch
};

/// One row of kept tokens, as `kept list` shows it: never the tokens themselves.
struct KeptEntry {
    std::string realm_id;
    std::string environment;
    std::int64_t kept_at = 0;
};

/// The database failed (it cannot be opened, a statement was refused); what() names the
/// database's own reason, never a stored value.
class StoreError : public std::exception {
public:
    explicit StoreError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// The database. Every operation is safe to call from several threads, and from several
/// processes on the same database. Throws StoreError when the database fails.
class Store {
public:
    virtual ~Store() = default;
    /// Records a new state; removes the states that have expired by now.
    virtual void put_state(const std::string& state, const PendingConnect& pending, std::int64_t now) = 0;
    /// Takes the state once: of two requests with the same state exactly one gets it. An
    /// unknown state, one taken before, or one expired by now gives nullopt.
    virtual std::optional<PendingConnect> take_state(const std::string& state, std::int64_t now) = 0;
    /// Keeps sealed (the tokens, already encrypted) for the realm.
    virtual void keep_tokens(const std::string& realm_id, const std::string& environment, const std::string& sealed,
                             std::int64_t now) = 0;
    /// The kept rows, oldest first.
    virtual std::vector<KeptEntry> kept() = 0;
    /// The sealed tokens of the realm's latest row, for tests and a later reader.
    virtual std::optional<std::string> kept_tokens(const std::string& realm_id) = 0;
    /// True when the database answers a trivial statement.
    virtual bool healthy() = 0;
};

/// True when the database setting names PostgreSQL (a postgresql:// or postgres:// URL).
bool is_postgresql_url(const std::string& database);

/// Opens the database the setting names (a file path for SQLite, else a PostgreSQL URL) and
/// makes or migrates its schema. Throws StoreError.
std::unique_ptr<Store> open_store(const std::string& database);

} // namespace connect_service
