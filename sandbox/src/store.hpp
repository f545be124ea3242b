#pragma once
// The sample company, kept in memory: its records by entity kind, the writes the service
// offers on them (create, full and sparse update, delete, void) with the service's checks,
// and the derived values it maintains (totals, balances, the general-ledger postings).

#include "common.hpp"
#include "entities.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace sandbox {

/// One line of the general ledger: a debit (negative for a credit) to an account.
struct Posting {
    std::string account_id;
    double debit = 0;
    std::string date;
    std::string txn_type; // "Invoice", "Bill", ...
    std::string txn_id;
    std::string doc_number;
    std::string name; // customer or vendor display name
    std::string memo;
};

class Store {
public:
    /// Replaces the data by a seed document {"realm": "...", "entities": {"Invoice": [...]}};
    /// false with a text in error when it is not of that shape.
    bool load(const Json& seed, std::string& error);
    /// Adds count generated customers and one invoice for each (for benchmarks).
    void generate(int count);

    /// The company's realm id.
    const std::string& realm() const { return realm_; }
    /// The company's name (CompanyInfo.CompanyName).
    std::string company_name() const;

    /// The live records of an entity kind, in store order.
    std::vector<const Json*> records(const EntityInfo& entity) const;
    /// The live record of that kind and id; throws the 610 ApiError when there is none.
    const Json& read(const EntityInfo& entity, const std::string& id) const;
    /// The live record or nullptr.
    const Json* find(const std::string& entity_name, const std::string& id) const;

    /// Create (no Id in body) or update (Id and SyncToken; "sparse": true for a sparse
    /// update). Returns the record as stored. Throws ApiError with the service's faults.
    Json save(const EntityInfo& entity, const Json& body);
    /// operation=delete; returns the {"status":"Deleted","domain","Id"} stub.
    Json remove(const EntityInfo& entity, const Json& body);
    /// Void the way the entity kind supports it; returns the body of the answer's entity
    /// member, or nullptr for kinds on which the service silently does nothing.
    Json void_record(const EntityInfo& entity, const Json& body);

    /// Every posting of every live transaction, in store order.
    std::vector<Posting> postings() const;
    /// +1 for debit-normal accounts (assets, expenses), -1 for the others.
    int natural_sign(const Json& account) const;
    /// The first active account of an AccountType (or nullptr).
    const Json* account_of_type(const std::string& account_type) const;
    /// Changes with every write that may change the data (load, generate, save, remove,
    /// void), so that what is derived from the data can be kept until it does.
    std::uint64_t version() const { return version_; }

private:
    Json* find_mutable(const std::string& entity_name, const std::string& id);
    Json create(const EntityInfo& entity, const Json& body);
    Json update(const EntityInfo& entity, const Json& body);
    void normalize(const EntityInfo& entity, Json& record, const Json* existing);
    void normalize_person(const EntityInfo& entity, Json& record, const Json* existing);
    void normalize_account(Json& record, const Json* existing);
    void normalize_reference_list(const EntityInfo& entity, Json& record, const Json* existing);
    void normalize_item(Json& record, const Json* existing);
    void normalize_sales(const EntityInfo& entity, Json& record, const Json* existing);
    void normalize_purchase(const EntityInfo& entity, Json& record, const Json* existing);
    void normalize_payment(Json& record);
    void normalize_journal(Json& record, const Json* existing);
    void resolve_ref(Json& holder, const std::string& member, const std::string& entity_name, bool required);
    void assign_line_ids(Json& lines, const Json* existing, int first_id);
    void check_unique_name(const EntityInfo& entity, const std::string& name, const std::string& self_id);
    void check_sync_token(const Json& body, const Json& existing);
    void unlink_payments(const std::string& invoice_id);
    void bump(Json& record);
    std::string next_id(const std::string& entity_name);
    void recompute(bool bump_changed);
    void check_body(const EntityInfo& entity, const Json& body) const;
    void reindex(const std::string& entity_name);

    std::string realm_;
    std::map<std::string, std::vector<Json>> data_;
    // entity -> Id -> position in data_, kept by every write that adds or removes a record,
    // so that a read by id does not scan (and concurrent reads change nothing).
    std::map<std::string, std::unordered_map<std::string, std::size_t>> index_;
    std::map<std::string, long> last_id_;
    std::set<std::string> deleted_; // "Invoice/33"
    long next_doc_number_ = 1001;
    std::uint64_t version_ = 0;
};

/// Sets "Id", "SyncToken", "MetaData" and the service members at the end of a record.
void finish_record(Json& record, const std::string& id, const std::string& sync_token, const Json& metadata);
/// Moves the service members (domain, sparse, Id, SyncToken, MetaData) to where the service
/// writes them in a record of the entity kind.
void place_service_members(const EntityInfo& entity, Json& record);

} // namespace sandbox
