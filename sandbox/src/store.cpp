/*
 * Keeps the company's records in memory as JSON and applies bookkeeping rules to what is saved,
 * deleted or voided. A save goes to create or update, where normalize checks and completes the
 * record, finish_record writes the service members and place_service_members puts them in order.
 * recompute then derives balances from the payments, open documents and postings, so those figures
 * follow from the transactions. index_ maps an Id to a position in the lists of data_ and has to
 * follow each insertion and removal. The code takes no lock itself; the caller must hold the
 * store's lock, uniquely for changes.
 */
#include "store.hpp"
#include "wexlib/text_util.hpp"

#include <algorithm>
#include <cstdio>

namespace sandbox {

namespace {

// Goes into LastModifiedByRef, which transactions carry and other records do not.
const char* USER_ID = "9341453908064512";
// Members the service owns. strip drops them from a body, so a client cannot set them, and
// finish_record erases and rewrites them. "status" is the exception: it is erased and not written
// back, so it is accepted in a body but not stored.
const std::vector<std::string> READ_ONLY = {"Id", "SyncToken", "MetaData", "domain", "sparse", "status"};

// These kinds share normalize_sales and one run of document numbers; load looks at their DocNumber
// values to find where that run continues.
bool is_sales_form(const std::string& name) {
    return name == "Invoice" || name == "Estimate" || name == "SalesReceipt" || name == "CreditMemo" ||
           name == "RefundReceipt";
}

// These kinds share normalize_purchase. A purchase order is checked like a bill, yet postings
// leaves it out, so it moves no account balance.
bool is_purchase_form(const std::string& name) {
    return name == "Bill" || name == "VendorCredit" || name == "PurchaseOrder";
}

std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return v.dump();
    return "";
}

// Gives the empty string when the member is missing, is not an object or holds no value, so
// callers can test one result instead of three cases.
std::string ref_id(const Json& record, const char* member) {
    auto it = record.find(member);
    if (it == record.end() || !it->is_object()) return "";
    return text_of(it->value("value", Json()));
}

// Builds a new object and leaves body as it was; the other members keep their order.
Json strip(const Json& body) {
    Json out = Json::object();
    for (auto it = body.begin(); it != body.end(); ++it)
        if (std::find(READ_ONLY.begin(), READ_ONLY.end(), it.key()) == READ_ONLY.end()) out[it.key()] = it.value();
    return out;
}

// Order-insensitive comparison of two records without the service members.
bool same_content(const Json& a, const Json& b) {
    // Parsing into nlohmann::json sorts the members by key, which removes differences in member
    // order. The order of array elements still counts, so swapping two lines is a change, while 50
    // and 50.0 compare as equal.
    return nlohmann::json::parse(strip(a).dump()) == nlohmann::json::parse(strip(b).dump());
}

// Returns the error instead of throwing it, so that the throw stands at the caller and the end of
// the control path is visible there.
ApiError missing_param(const std::string& name) {
    return validation_fault("2020", "Required param missing, need to supply the required value for the API",
                            "Required parameter " + name + " is missing in the request", name);
}

ApiError business_error(const std::string& detail) {
    return validation_fault("6000", "A business validation error has occurred while processing your request",
                            "Business Validation Error: " + detail);
}

// With an existing record its CreateTime is carried over; without one, or when it has no MetaData,
// creation and last update get the same moment.
Json metadata_now(const Json* existing, bool transaction) {
    const std::string now = iso_time(now_seconds());
    Json meta = Json::object();
    meta["CreateTime"] =
        existing && existing->contains("MetaData") ? (*existing)["MetaData"].value("CreateTime", now) : now;
    if (transaction) meta["LastModifiedByRef"] = {{"value", USER_ID}};
    meta["LastUpdatedTime"] = now;
    return meta;
}

// Transactions of every kind draw their ids from one sequence, as in the service.
std::string id_sequence(const EntityInfo& entity) {
    // An invoice that gets Id 150 is followed by a payment with Id 151, while customers, items and
    // the other lists each count for themselves under their own name.
    return entity.kind == EntityKind::Transaction ? "Transaction" : entity.name;
}

// Default CurrencyRef for records whose body names no currency.
const Json USD = {{"value", "USD"}, {"name", "United States Dollar"}};

} // namespace

// Erases the service members first and then appends fresh ones, so they end up last until
// place_service_members moves them. metadata must not refer into record, because the record's own
// copy is gone by the time it would be read.
void finish_record(Json& record, const std::string& id, const std::string& sync_token, const Json& metadata) {
    for (const auto& key : READ_ONLY)
        record.erase(key);
    record["domain"] = "QBO";
    record["sparse"] = false;
    record["Id"] = id;
    record["SyncToken"] = sync_token;
    record["MetaData"] = metadata;
}

// Rebuilds the record with the service members at the place the kind calls for. A customer with
// Taxable, DisplayName and Balance comes out as Taxable, domain, sparse, Id, SyncToken, MetaData,
// DisplayName, Balance. Values are moved, not copied, and the rebuilt object replaces record at
// the end.
void place_service_members(const EntityInfo& entity, Json& record) {
    static const std::vector<std::string> SERVICE = {"domain", "sparse", "Id", "SyncToken", "MetaData"};
    // The service writes them after a person's own members and before the names, and before
    // a transaction's common members; in the other records they come last.
    static const std::vector<std::string> PERSON_NAMES = {
        "Title",       "GivenName",   "MiddleName",       "FamilyName", "Suffix",
        "CompanyName", "DisplayName", "PrintOnCheckName", "Active",     "FullyQualifiedName"};
    static const std::vector<std::string> TRANSACTION_COMMON = {"CustomField", "DocNumber", "TxnDate"};
    const bool person = entity.name == "Customer" || entity.name == "Vendor" || entity.name == "Employee";
    // A null pointer means that the kind has no member to stop at, which sends the service members
    // to the end.
    const std::vector<std::string>* before = person                                   ? &PERSON_NAMES
                                             : entity.kind == EntityKind::Transaction ? &TRANSACTION_COMMON
                                                                                      : nullptr;
    const auto listed = [](const std::vector<std::string>& list, const std::string& key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    Json out = Json::object();
    bool placed = false;
    // Takes the service members from record wherever they stand and writes them in the order of
    // SERVICE; one that is absent is skipped.
    const auto place = [&] {
        for (const auto& key : SERVICE)
            if (auto it = record.find(key); it != record.end()) out[key] = std::move(*it);
        placed = true;
    };
    for (auto it = record.begin(); it != record.end(); ++it) {
        // Service members are passed over here so that their values remain in record for place to
        // move, whether it runs earlier or later than this position.
        if (listed(SERVICE, it.key())) continue;
        if (!placed && before && listed(*before, it.key())) place();
        out[it.key()] = std::move(it.value());
    }
    // Reached when the kind has no stopping member or this record holds none of them.
    if (!placed) place();
    record = std::move(out);
}

// Checks the whole seed while building data and last as locals, and moves them into the store
// after the last check. A seed that is refused therefore leaves the previous records, ids and
// document numbers as they were.
bool Store::load(const Json& seed, std::string& error) {
    // Answers kept outside are tied to the data's version. The calls that change data raise it at
    // their start, so one that ends in an error counts as a change too.
    ++version_;
    if (!seed.is_object() || !seed.contains("realm") || !seed["realm"].is_string() || !seed.contains("entities") ||
        !seed["entities"].is_object()) {
        error = "the seed must be an object with \"realm\" (text) and \"entities\" (object)";
        return false;
    }
    std::map<std::string, std::vector<Json>> data;
    std::map<std::string, long> last;
    // Floor for document numbers: a seed without numeric ones on its sales forms makes the next
    // number 1001, and one whose highest is 1037 makes it 1038.
    long doc = 1000;
    for (auto it = seed["entities"].begin(); it != seed["entities"].end(); ++it) {
        const EntityInfo* info = entity_by_name(it.key());
        // The key must equal the name of the kind that was found, so a key that differs from it in
        // spelling is refused and not stored under a second name.
        if (!info || info->name != it.key() || !it->is_array()) {
            error = "unknown entity kind or not a list: " + it.key();
            return false;
        }
        for (const Json& record : *it) {
            if (!record.is_object() || !record.contains("Id") || !record["Id"].is_string()) {
                error = "a " + it.key() + " record without a text Id";
                return false;
            }
            const std::string id = record["Id"].get<std::string>();
            char* end = nullptr;
            const long n = std::strtol(id.c_str(), &end, 10);
            // strtol stops at the first character that is not part of a number, so reaching the
            // end means the whole Id is numeric. "145" raises the counter of its sequence; "145a"
            // is kept as an Id but does not count.
            if (*end == '\0') last[id_sequence(*info)] = std::max(last[id_sequence(*info)], n);
            if (is_sales_form(info->name) && record.contains("DocNumber")) {
                const std::string d = text_of(record["DocNumber"]);
                const long dn = std::strtol(d.c_str(), &end, 10);
                if (*end == '\0') doc = std::max(doc, dn);
            }
            data[info->name].push_back(record);
            // Works on the copy just stored, because the seed itself is const and is kept by the
            // caller.
            place_service_members(*info, data[info->name].back());
        }
    }
    realm_ = seed["realm"].get<std::string>();
    data_ = std::move(data);
    index_.clear();
    // The index has to be rebuilt after data_ is replaced, since its positions belong to the old
    // lists. reindex looks up a key that exists, so the map is not altered during this loop.
    for (const auto& [name, records] : data_)
        reindex(name);
    last_id_ = std::move(last);
    deleted_.clear();
    next_doc_number_ = doc + 1;
    // Seeded balances are replaced by derived ones. Passing false keeps the SyncTokens of the
    // seed, because loading is not an edit that should make a client's token stale.
    recompute(false);
    return true;
}

// Adds count customers with one invoice each. The records bypass normalize, so the literals below
// must already hold the members it would have filled in, and names are not checked for duplicates.
// Zero or a negative count adds nothing.
void Store::generate(int count) {
    ++version_;
    const EntityInfo& customer = *entity_by_name("Customer");
    const EntityInfo& invoice = *entity_by_name("Invoice");
    const std::string now = iso_time(now_seconds());
    const Json meta = {{"CreateTime", now}, {"LastUpdatedTime", now}};
    // The pointer stays valid through the loop, which appends to the customer and invoice lists
    // but not to the items. It is null when the seed has no item 1, and the line then carries the
    // name "Services".
    const Json* item = find("Item", "1");
    for (int i = 1; i <= count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Benchmark Customer %05d", i);
        Json c = {{"DisplayName", name},
                  {"FullyQualifiedName", name},
                  {"PrintOnCheckName", name},
                  {"Active", true},
                  {"Taxable", false},
                  {"Job", false},
                  {"BillWithParent", false},
                  {"Balance", 0},
                  {"BalanceWithJobs", 0},
                  {"CurrencyRef", USD},
                  {"PreferredDeliveryMethod", "Print"}};
        const std::string cid = next_id(customer.name);
        finish_record(c, cid, "0", meta);
        place_service_members(customer, c);
        data_[customer.name].push_back(c);
        // The new record is the last of its list, so its position is the size less one. Without
        // this entry find would not see the record.
        index_[customer.name][cid] = data_[customer.name].size() - 1;

        // Spreads the amounts over 50 to 999 in a repeatable way: i = 1 gives 50 + 37 = 87, and i
        // = 26 gives 50 + 962 % 950 = 62.
        const double amount = 50 + (i * 37) % 950;
        // Dates run from today back to 299 days ago and then start again: i = 299 is the oldest, i
        // = 300 is today.
        const std::string date = add_days(today(), -(i % 300));
        // The line names no ItemAccountRef, so postings finds the income account through the item.
        Json line = {{"Id", "1"},
                     {"LineNum", 1},
                     {"Description", "Benchmark service"},
                     {"Amount", amount},
                     {"DetailType", "SalesItemLineDetail"},
                     {"SalesItemLineDetail",
                      {{"ItemRef", {{"value", "1"}, {"name", item ? item->value("Name", "Services") : "Services"}}},
                       {"UnitPrice", amount},
                       {"Qty", 1},
                       {"TaxCodeRef", {{"value", "NON"}}}}}};
        Json inv = {{"DocNumber", std::to_string(next_doc_number_++)},
                    {"TxnDate", date},
                    {"CurrencyRef", USD},
                    {"Line", Json::array({line,
                                          {{"Amount", amount},
                                           {"DetailType", "SubTotalLineDetail"},
                                           {"SubTotalLineDetail", Json::object()}}})},
                    {"TxnTaxDetail", {{"TotalTax", 0}}},
                    {"CustomerRef", {{"value", cid}, {"name", name}}},
                    {"DueDate", add_days(date, 30)},
                    {"TotalAmt", amount},
                    {"Balance", amount},
                    {"PrintStatus", "NeedToPrint"},
                    {"EmailStatus", "NotSet"}};
        // A copy, because meta is shared with the customers, which carry no LastModifiedByRef.
        Json imeta = meta;
        imeta["LastModifiedByRef"] = {{"value", USER_ID}};
        finish_record(inv, next_id(invoice.name), "0", imeta);
        place_service_members(invoice, inv);
        data_[invoice.name].push_back(inv);
        index_[invoice.name][inv["Id"].get<std::string>()] = data_[invoice.name].size() - 1;
    }
    // Runs once after the loop, since each pass walks the whole store; doing it per record would
    // make the cost grow with the square of count.
    recompute(false);
}

// Takes the first CompanyInfo record, and gives the empty string when there is none.
std::string Store::company_name() const {
    auto it = data_.find("CompanyInfo");
    if (it == data_.end() || it->second.empty()) return "";
    return it->second.front().value("CompanyName", "");
}

// The pointers lead into the store's own list, in stored order. Adding to or removing from that
// kind can move the records, so the result must not be kept across a change.
std::vector<const Json*> Store::records(const EntityInfo& entity) const {
    std::vector<const Json*> out;
    auto it = data_.find(entity.name);
    if (it != data_.end())
        for (const Json& r : it->second)
            out.push_back(&r);
    return out;
}

// Looks the position up in index_ instead of scanning. Null means that the kind or the Id is not
// there. The pointer goes stale when a record of the same kind is added or removed, which is why
// the writing methods look the record up again before they return it.
const Json* Store::find(const std::string& entity_name, const std::string& id) const {
    auto records = data_.find(entity_name);
    auto index = index_.find(entity_name);
    if (records == data_.end() || index == index_.end()) return nullptr;
    auto at = index->second.find(id);
    return at == index->second.end() ? nullptr : &records->second[at->second];
}

// Positions are stored rather than pointers, so they survive the growth of a list. A removal
// shifts the records behind it, and the index of that kind must then be rebuilt.
void Store::reindex(const std::string& entity_name) {
    auto& index = index_[entity_name];
    index.clear();
    const auto& records = data_[entity_name];
    for (std::size_t i = 0; i < records.size(); ++i)
        index.emplace(records[i].value("Id", ""), i); // the first of a repeated Id, as a scan finds it
}

// Shares the lookup of find. Casting const away is allowed because this method is not const, so
// the records it reaches are not const objects.
Json* Store::find_mutable(const std::string& entity_name, const std::string& id) {
    return const_cast<Json*>(find(entity_name, id));
}

// Like find, but an absent record raises the not-found error instead of giving null. The reference
// has the same lifetime as find's pointer.
const Json& Store::read(const EntityInfo& entity, const std::string& id) const {
    const Json* r = find(entity.name, id);
    if (!r) throw object_not_found();
    return *r;
}

// Counts up before use, so a sequence with no numeric Id in the seed starts at "1". entity_name
// must be a known kind, because the lookup result is dereferenced unchecked. A deleted record's
// number is not handed out again, since the counter does not go down.
std::string Store::next_id(const std::string& entity_name) {
    return std::to_string(++last_id_[id_sequence(*entity_by_name(entity_name))]);
}

// Marks a change to a stored record: SyncToken "4" becomes "5", and a missing one counts as "0"
// and becomes "1". Clients holding the earlier token are then refused by check_sync_token.
// CreateTime is not touched.
void Store::bump(Json& record) {
    const long token = std::strtol(record.value("SyncToken", "0").c_str(), nullptr, 10);
    record["SyncToken"] = std::to_string(token + 1);
    if (record.contains("MetaData")) record["MetaData"]["LastUpdatedTime"] = iso_time(now_seconds());
}

// Refuses unknown top-level members; nested ones are left to normalize. The spelling returned by
// known_field must equal the key, so a known name in the wrong case fails as well. "status" passes
// here because strip drops it later.
void Store::check_body(const EntityInfo& entity, const Json& body) const {
    if (!body.is_object())
        throw validation_fault("2010", "Request has invalid or unsupported property",
                               "Property Name:" + entity.name +
                                   " specified is unsupported or invalid: the body is not a JSON object");
    for (auto it = body.begin(); it != body.end(); ++it)
        if (known_field(entity, it.key()) != it.key() && it.key() != "status")
            throw validation_fault(
                "2010", "Request has invalid or unsupported property",
                "Property Name:Unrecognized field \"" + it.key() + "\" specified is unsupported or invalid", it.key());
}

// Optimistic locking: the body must carry the token of the version it was based on. With "4"
// stored, a body saying "3" gets 5010, and so does one with no token, while the number 4 is
// accepted because text_of turns it into "4".
void Store::check_sync_token(const Json& body, const Json& existing) {
    const std::string given = body.contains("SyncToken") ? text_of(body["SyncToken"]) : "";
    if (given.empty() || given != existing.value("SyncToken", "0"))
        throw validation_fault("5010", "Stale Object Error",
                               "Stale Object Error : You and Craig Carlson were working on this at "
                               "the same time. Craig Carlson finished before you did, so your work "
                               "was not saved.");
}

// The presence of Id decides between update and create. Read-only kinds refuse both, and the
// company record can be updated but not created. The checks run before either path touches a
// stored record.
Json Store::save(const EntityInfo& entity, const Json& body) {
    ++version_;
    check_body(entity, body);
    if (!wexlib::is_valid_utf8(body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)))
        throw unsupported_operation("Unsupported Operation : the request body is not UTF-8");
    if (entity.read_only)
        throw unsupported_operation("Operation " + std::string(body.contains("Id") ? "Update" : "Create") +
                                    " is not supported for " + entity.name + ".");
    if (body.contains("Id")) return update(entity, body);
    if (entity.kind == EntityKind::Company)
        throw unsupported_operation("Operation Create is not supported for CompanyInfo.");
    return create(entity, body);
}

// Works on a local record and adds it to the store after the checks have passed, so a refused body
// leaves no partly built record behind.
Json Store::create(const EntityInfo& entity, const Json& body) {
    Json record = strip(body);
    // Must come before next_id: normalize throws for a refused body, and no Id is used up then.
    normalize(entity, record, nullptr);
    finish_record(record, next_id(entity.name), "0", metadata_now(nullptr, entity.kind == EntityKind::Transaction));
    place_service_members(entity, record);
    data_[entity.name].push_back(record);
    index_[entity.name][record["Id"].get<std::string>()] = data_[entity.name].size() - 1;
    const std::string id = record["Id"];
    recompute(true);
    // Returns the stored copy and not the local record, because recompute may have changed derived
    // members such as a customer's Balance.
    return *find(entity.name, id);
}

// Builds the new version beside the stored one and assigns it after the checks, so an error leaves
// the stored record as it was. deleted_ remembers removed Ids as "Invoice/150", which lets a
// deleted record get a different message from one that never existed.
Json Store::update(const EntityInfo& entity, const Json& body) {
    const std::string id = text_of(body["Id"]);
    Json* existing = find_mutable(entity.name, id);
    if (!existing) {
        if (deleted_.count(entity.name + "/" + id))
            throw object_not_found("Object Not Found : Another user has deleted this transaction.");
        throw object_not_found();
    }
    // Comes before the merge, so that a body based on an older version is refused before its
    // members are looked at.
    check_sync_token(body, *existing);
    const bool sparse = body.value("sparse", false) == true;
    Json record;
    if (sparse) {
        // A sparse update starts from the stored members and lays the body's over them. This works
        // on the top level alone: a Line array or an address in the body replaces the stored one
        // as a whole.
        record = strip(*existing);
        for (auto it = body.begin(); it != body.end(); ++it)
            if (std::find(READ_ONLY.begin(), READ_ONLY.end(), it.key()) == READ_ONLY.end())
                record[it.key()] = it.value();
    } else {
        // A full update starts from the body, so a stored member that the body omits is dropped
        // unless the lines below restore it.
        record = strip(body);
        // A full update resets what it omits, but the service keeps what cannot be cleared.
        for (const char* keep : {"DocNumber", "DisplayName", "Name", "AccountType"})
            if (!record.contains(keep) && existing->contains(keep)) record[keep] = (*existing)[keep];
        if (entity.kind == EntityKind::Transaction && !record.contains("TxnDate")) record["TxnDate"] = today();
    }
    // Deactivation renames customers, vendors, employees, items and accounts "<name> (deleted)";
    // activation undoes it.
    const bool was_active = existing->value("Active", true);
    // A missing Active counts as true on both sides, so a body that leaves it out of a full update
    // activates an inactive record.
    const bool now_active = record.value("Active", true);
    const bool person = entity.name == "Customer" || entity.name == "Vendor" || entity.name == "Employee";
    const std::string name_member = person ? "DisplayName" : "Name";
    // Uses the merged record, so the rename also works for a sparse update that sends Active
    // without the name.
    if ((person || entity.name == "Item" || entity.name == "Account") && record.contains(name_member) &&
        record[name_member].is_string()) {
        std::string name = record[name_member];
        const std::string suffix = " (deleted)";
        // The name must be longer than the suffix's 10 characters. This keeps the start position
        // of compare within the string, and a name made of the suffix alone is not cut down to
        // nothing.
        const bool has_suffix =
            name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (was_active && !now_active) {
            // Looks at the stored Balance and not at the one a body may send. The limit of 0.004
            // lies below one cent, so rounding noise in a double passes while an open balance of
            // 0.01 is refused, on either side of zero.
            if (entity.name == "Customer" && std::abs(number_of(existing->value("Balance", Json(0)))) > 0.004)
                throw validation_fault("6220", "Delete List Has Balance Error",
                                       "Delete List Has Balance Error : The customer has an open "
                                       "balance. Before you can make it inactive, you must clear "
                                       "the balance.");
            // "Acme" becomes "Acme (deleted)". The test avoids a doubled suffix when the client
            // already sent it. The plain name becomes free again, since check_unique_name compares
            // the longer one.
            if (!has_suffix) record[name_member] = name + suffix;
        } else if (!was_active && now_active && has_suffix) {
            // Turns "Acme (deleted)" back into "Acme"; normalize then refuses it if another record
            // has taken the name meanwhile.
            record[name_member] = name.substr(0, name.size() - suffix.size());
        }
    }
    // Runs after the rename, so the uniqueness check and FullyQualifiedName work with the final
    // name.
    normalize(entity, record, existing);
    Json merged = record;
    // Carries over the stored token and metadata, so that bump below counts on from the stored
    // version and CreateTime survives.
    finish_record(merged, id, (*existing)["SyncToken"], (*existing)["MetaData"]);
    place_service_members(entity, merged);
    // An update whose result equals the stored record returns it with its SyncToken and
    // LastUpdatedTime unchanged, so repeating the same request does not make other clients' tokens
    // stale.
    if (same_content(merged, *existing)) return *existing;
    bump(merged);
    *existing = merged;
    recompute(true);
    return *find(entity.name, id);
}

// Transactions can be deleted, while list records are made inactive through update instead. The
// record is erased from its list, its Id is remembered for later messages, and the balances it
// took part in are derived anew.
Json Store::remove(const EntityInfo& entity, const Json& body) {
    ++version_;
    if (entity.kind != EntityKind::Transaction)
        throw unsupported_operation("Unsupported Operation : Operation Delete is not supported.");
    if (!body.is_object() || !body.contains("Id")) throw missing_param("Id");
    if (!body.contains("SyncToken")) throw missing_param("SyncToken");
    const std::string id = text_of(body["Id"]);
    auto& list = data_[entity.name];
    // Scans the list rather than using the index, because erase needs an iterator into it.
    auto it = std::find_if(list.begin(), list.end(), [&](const Json& r) { return r.value("Id", "") == id; });
    if (it == list.end())
        throw object_not_found(deleted_.count(entity.name + "/" + id)
                                   ? "Object Not Found : Another user has deleted this transaction."
                                   : "");
    list.erase(it);
    // The records behind the erased one have moved up by one, so their indexed positions would
    // lead to the wrong record without this.
    reindex(entity.name);
    deleted_.insert(entity.name + "/" + id);
    // Payments must let go of the invoice before recompute reads their links, or they would still
    // name a record that is gone.
    if (entity.name == "Invoice") unlink_payments(id);
    recompute(true);
    return Json {{"status", "Deleted"}, {"domain", "QBO"}, {"Id", id}};
}

// Keeps the transaction but takes its amounts away, so it no longer moves any balance. Kinds whose
// style is SilentNoOp return a null document before the body is looked at, and kinds without a
// void style raise an error.
Json Store::void_record(const EntityInfo& entity, const Json& body) {
    ++version_;
    if (entity.void_style == VoidStyle::None)
        throw unsupported_operation("Unsupported Operation : Operation Void is not supported.");
    if (entity.void_style == VoidStyle::SilentNoOp) return nullptr;
    if (!body.is_object() || !body.contains("Id")) throw missing_param("Id");
    const std::string id = text_of(body["Id"]);
    Json* record = find_mutable(entity.name, id);
    if (!record)
        throw object_not_found(deleted_.count(entity.name + "/" + id)
                                   ? "Object Not Found : Another user has deleted this transaction."
                                   : "");
    if (!body.contains("SyncToken"))
        throw business_error("You can't void this transaction because it has never been saved.");
    check_sync_token(body, *record);

    // The earlier note is kept behind the mark: "paid by check" becomes "Voided - paid by check".
    const std::string note = record->value("PrivateNote", "");
    (*record)["PrivateNote"] = note.empty() ? "Voided" : "Voided - " + note;
    // Without lines the payment no longer applies to any invoice, so recompute opens those
    // invoices again. UnappliedAmt goes to 0 as well, because it would otherwise still lower the
    // customer's balance.
    if (entity.name == "Payment") {
        (*record)["TotalAmt"] = 0;
        (*record)["UnappliedAmt"] = 0;
        (*record)["Line"] = Json::array();
    } else {
        for (Json& line : (*record)["Line"]) {
            line["Amount"] = 0;
            // The members that are objects hold the line's detail. Qty and UnitPrice are removed
            // because their product would contradict the Amount of 0, which normalize_sales
            // refuses with 6070 on a later update. Erasing inside the nested object does not
            // disturb the iteration over the line.
            for (auto d = line.begin(); d != line.end(); ++d) {
                if (d->is_object()) {
                    d->erase("Qty");
                    d->erase("UnitPrice");
                }
            }
        }
        (*record)["TotalAmt"] = 0;
        (*record)["Balance"] = 0;
        if (record->contains("TxnTaxDetail")) (*record)["TxnTaxDetail"] = {{"TotalTax", 0}};
        if (entity.name == "Invoice") unlink_payments(id);
    }
    bump(*record);
    recompute(true);
    return *find(entity.name, id);
}

// Removes the payment lines that link to the invoice. A line goes as a whole, even if it names
// other transactions too. Payments are found by scanning, since the store keeps no map from an
// invoice to its payments.
void Store::unlink_payments(const std::string& invoice_id) {
    for (Json& payment : data_["Payment"]) {
        bool changed = false;
        // The remaining lines are gathered in a new array, which avoids erasing from the one being
        // walked.
        Json kept = Json::array();
        for (const Json& line : payment.value("Line", Json::array())) {
            bool links = false;
            for (const Json& t : line.value("LinkedTxn", Json::array()))
                if (t.value("TxnType", "") == "Invoice" && text_of(t.value("TxnId", Json())) == invoice_id)
                    links = true;
            if (links)
                changed = true;
            else
                kept.push_back(line);
        }
        // A payment that did not refer to the invoice keeps its SyncToken.
        if (changed) {
            payment["Line"] = kept;
            bump(payment);
        }
    }
}

// Checks that a reference leads to an active record and rewrites it as value and name alone. The
// name comes from the store, so a wrong or outdated one sent by the client is replaced, and an Id
// sent as a number becomes text. A missing or null reference is an error when required and is
// otherwise left as it is.
void Store::resolve_ref(Json& holder, const std::string& member, const std::string& entity_name, bool required) {
    if (!holder.contains(member) || holder[member].is_null()) {
        if (required) throw missing_param(member);
        return;
    }
    Json& ref = holder[member];
    if (!ref.is_object() || !ref.contains("value"))
        throw validation_fault("2010", "Request has invalid or unsupported property",
                               "Property Name:" + member + " specified is unsupported or invalid", member);
    // Copied before ref is overwritten below, because the Id is part of what gets replaced.
    const std::string id = text_of(ref["value"]);
    const Json* target = find(entity_name, id);
    if (!target)
        throw validation_fault("2500", "Invalid Reference Id",
                               "Invalid Reference Id : " + entity_name + " with id " + id + " does not exist", member);
    // An inactive target is answered as if it did not exist, which keeps deactivated records out
    // of new and updated ones.
    if (target->value("Active", true) == false) throw object_not_found();
    std::string name;
    // Accounts and items show their path, such as "Travel:Meals", so two with the same short name
    // can be told apart.
    if (entity_name == "Account" || entity_name == "Item")
        name = target->value("FullyQualifiedName", target->value("Name", ""));
    else
        name = target->value("DisplayName", "");
    ref = Json {{"value", id}, {"name", name}};
}

void Store::assign_line_ids(Json& lines, const Json* existing, int first_id) {
    // Lines keep their Id when it names a line of the stored record; others get a new Id
    // above every Id the record has used.
    int max_id = first_id - 1;
    std::set<std::string> known, used;
    if (existing)
        for (const Json& l : existing->value("Line", Json::array()))
            if (l.contains("Id")) {
                known.insert(text_of(l["Id"]));
                max_id = std::max(max_id, std::atoi(text_of(l["Id"]).c_str()));
            }
    int num = 1;
    for (Json& line : lines) {
        std::string id = line.contains("Id") ? text_of(line["Id"]) : "";
        if (!known.count(id) || used.count(id)) id = std::to_string(++max_id);
        used.insert(id);
        // LineNum follows the position in the body, from 1, whatever the client sent. Both members
        // are written first, and the copy loop skips the client's versions.
        Json out = {{"Id", id}, {"LineNum", num++}};
        for (auto it = line.begin(); it != line.end(); ++it)
            if (it.key() != "Id" && it.key() != "LineNum") out[it.key()] = it.value();
        line = out;
    }
}

// Customers, vendors and employees share one set of names; other kinds are checked among
// themselves. Accounts and items compare the full path, so "Travel:Meals" and "Office:Meals" can
// exist side by side. self_id is the record being updated, or empty for a new one.
void Store::check_unique_name(const EntityInfo& entity, const std::string& name, const std::string& self_id) {
    std::vector<std::string> kinds;
    std::string member = "Name";
    if (entity.name == "Customer" || entity.name == "Vendor" || entity.name == "Employee") {
        kinds = {"Customer", "Vendor", "Employee"};
        member = "DisplayName";
    } else {
        kinds = {entity.name};
        if (entity.name == "Account" || entity.name == "Item") member = "FullyQualifiedName";
    }
    // Own record is recognised by kind and Id together, since each list counts its own Ids:
    // customer 5 must still collide with vendor 5 of the same name.
    for (const auto& kind : kinds)
        for (const Json& r : data_[kind])
            if (!(kind == entity.name && r.value("Id", "") == self_id) && iequals(r.value(member, ""), name))
                throw validation_fault("6240", "Duplicate Name Exists Error",
                                       "The name supplied already exists. : Another customer, "
                                       "vendor or employee is already using this name. Please "
                                       "use a different name.");
}

// Sends a record to the rules of its kind, which check it, fill in defaults and replace what the
// service computes. It changes the passed record and throws at the first violation. existing is
// the stored version during an update and null during a create. CompanyInfo passes through
// unchanged.
void Store::normalize(const EntityInfo& entity, Json& record, const Json* existing) {
    if (entity.name == "Customer" || entity.name == "Vendor" || entity.name == "Employee")
        return normalize_person(entity, record, existing);
    if (entity.name == "Account") return normalize_account(record, existing);
    if (entity.name == "Item") return normalize_item(record, existing);
    if (entity.kind == EntityKind::Company) return;
    if (entity.kind == EntityKind::NameList) return normalize_reference_list(entity, record, existing);
    // The date is settled before the branches below, because due dates are counted from TxnDate.
    if (!record.contains("TxnDate"))
        record["TxnDate"] = today();
    else if (!record["TxnDate"].is_string() || !valid_date(record["TxnDate"]))
        throw validation_fault("2010", "Request has invalid or unsupported property",
                               "Property Name:TxnDate specified is unsupported or invalid", "TxnDate");
    if (is_sales_form(entity.name)) return normalize_sales(entity, record, existing);
    if (is_purchase_form(entity.name)) return normalize_purchase(entity, record, existing);
    if (entity.name == "Payment") return normalize_payment(record);
    if (entity.name == "JournalEntry") return normalize_journal(record, existing);
    // Both accounts are required and the amount must be above zero, so the direction of a transfer
    // is given by the two references and not by a sign.
    if (entity.name == "Transfer") {
        resolve_ref(record, "FromAccountRef", "Account", true);
        resolve_ref(record, "ToAccountRef", "Account", true);
        if (!record.contains("Amount")) throw missing_param("Amount");
        if (number_of(record["Amount"]) <= 0) throw business_error("Enter a transfer amount that is greater than 0.");
        record["Amount"] = cents(number_of(record["Amount"]));
        if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
        return;
    }
    // NameOf chooses which reference is required: "Vendor" asks for VendorRef and looks it up
    // among the vendors, "Employee" does the same with EmployeeRef.
    if (entity.name == "TimeActivity") {
        const std::string name_of = record.value("NameOf", "");
        if (name_of != "Employee" && name_of != "Vendor") throw missing_param("NameOf");
        resolve_ref(record, name_of + "Ref", name_of, true);
        resolve_ref(record, "CustomerRef", "Customer", false);
        resolve_ref(record, "ItemRef", "Item", false);
        if (!record.contains("Hours")) record["Hours"] = 0;
        if (!record.contains("Minutes")) record["Minutes"] = 0;
        if (!record.contains("BillableStatus")) record["BillableStatus"] = "NotBillable";
        return;
    }
}

// A missing or empty DisplayName is put together from the name parts, then taken from CompanyName,
// and is an error if both give nothing. The result feeds the uniqueness check and the derived
// names, so it has to be settled first.
void Store::normalize_person(const EntityInfo& entity, Json& record, const Json* existing) {
    if (!record.contains("DisplayName") || record.value("DisplayName", "").empty()) {
        std::string name;
        for (const char* part : {"GivenName", "MiddleName", "FamilyName"}) {
            const std::string p = record.value(part, "");
            // Empty parts add no space: GivenName "A" and FamilyName "B" without a MiddleName give
            // "A B".
            if (!p.empty()) name += (name.empty() ? "" : " ") + p;
        }
        if (name.empty()) name = record.value("CompanyName", "");
        if (name.empty()) throw missing_param("DisplayName");
        record["DisplayName"] = name;
    }
    const std::string display = record["DisplayName"];
    check_unique_name(entity, display, existing ? existing->value("Id", "") : "");
    if (!record.contains("Active")) record["Active"] = true;
    if (entity.name != "Employee" && !record.contains("PrintOnCheckName")) record["PrintOnCheckName"] = display;
    if (entity.name == "Customer") {
        std::string fqn = display;
        if (record.contains("ParentRef")) {
            resolve_ref(record, "ParentRef", "Customer", false);
            // resolve_ref has just thrown for an unknown parent, so the lookup succeeds here. The
            // parent's own path is used, so a third level becomes "A:B:C".
            const Json* parent = find("Customer", record["ParentRef"]["value"]);
            fqn = parent->value("FullyQualifiedName", "") + ":" + display;
            record["Job"] = true;
        }
        record["FullyQualifiedName"] = fqn;
        // Fills in what is missing and overrides nothing, so Job stays true when the ParentRef
        // branch has set it. The Balance defaults are placeholders that recompute replaces after
        // the save.
        for (const auto& [key, value] : std::vector<std::pair<const char*, Json>> {{"Taxable", true},
                                                                                   {"Job", false},
                                                                                   {"BillWithParent", false},
                                                                                   {"Balance", 0},
                                                                                   {"BalanceWithJobs", 0},
                                                                                   {"CurrencyRef", USD},
                                                                                   {"PreferredDeliveryMethod", "Print"},
                                                                                   {"IsProject", false}})
            if (!record.contains(key)) record[key] = value;
    } else if (entity.name == "Vendor") {
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, Json>> {{"Balance", 0}, {"Vendor1099", false}, {"CurrencyRef", USD}})
            if (!record.contains(key)) record[key] = value;
    } else if (!record.contains("BillableTime")) {
        record["BillableTime"] = false;
    }
}

// The table gives for each AccountType its Classification and the AccountSubType used when the
// body names none. Bank, for example, yields Asset and Checking. A type outside the table is
// refused.
void Store::normalize_account(Json& record, const Json* existing) {
    static const std::map<std::string, std::pair<std::string, std::string>> TYPES = {
        {"Bank", {"Asset", "Checking"}},
        {"Accounts Receivable", {"Asset", "AccountsReceivable"}},
        {"Other Current Asset", {"Asset", "OtherCurrentAssets"}},
        {"Fixed Asset", {"Asset", "MachineryAndEquipment"}},
        {"Other Asset", {"Asset", "OtherLongTermAssets"}},
        {"Accounts Payable", {"Liability", "AccountsPayable"}},
        {"Credit Card", {"Liability", "CreditCard"}},
        {"Other Current Liability", {"Liability", "OtherCurrentLiabilities"}},
        {"Long Term Liability", {"Liability", "NotesPayable"}},
        {"Equity", {"Equity", "OpeningBalanceEquity"}},
        {"Income", {"Revenue", "OtherPrimaryIncome"}},
        {"Other Income", {"Revenue", "OtherMiscellaneousIncome"}},
        {"Cost of Goods Sold", {"Expense", "SuppliesMaterialsCogs"}},
        {"Expense", {"Expense", "OtherMiscellaneousServiceCost"}},
        {"Other Expense", {"Expense", "OtherMiscellaneousExpense"}}};
    const std::string name = record.value("Name", "");
    if (name.empty()) throw missing_param("Name");
    // The colon joins the levels of FullyQualifiedName, and recompute finds sub-accounts by it. A
    // colon inside a name would make an account look like a child of another.
    if (name.find(':') != std::string::npos)
        throw validation_fault("2180", "Invalid Enumeration",
                               "Invalid Enumeration : The account name cannot contain a colon (:)", "Name");
    auto type = TYPES.find(record.value("AccountType", ""));
    if (type == TYPES.end())
        throw validation_fault("2170", "Invalid Account.AccountType && Account.SubType",
                               "Invalid Account.AccountType && Account.SubType : " + record.value("AccountType", "") +
                                   " is not a valid account type",
                               "AccountType");
    // Overwrites whatever the body says, since natural_sign and recompute rely on it agreeing with
    // the type.
    record["Classification"] = type->second.first;
    if (!record.contains("AccountSubType")) record["AccountSubType"] = type->second.second;
    std::string fqn = name;
    record["SubAccount"] = record.contains("ParentRef");
    if (record.contains("ParentRef")) {
        resolve_ref(record, "ParentRef", "Account", false);
        fqn = find("Account", record["ParentRef"]["value"])->value("FullyQualifiedName", "") + ":" + name;
    }
    record["FullyQualifiedName"] = fqn;
    check_unique_name(*entity_by_name("Account"), fqn, existing ? existing->value("Id", "") : "");
    if (!record.contains("Active")) record["Active"] = true;
    if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
    // Balances sent by a client are ignored: the stored values are carried over, or 0 for a new
    // account, until recompute derives them. An update that differs in a balance alone thus still
    // counts as unchanged.
    record["CurrentBalance"] = existing ? existing->value("CurrentBalance", Json(0)) : Json(0);
    record["CurrentBalanceWithSubAccounts"] =
        existing ? existing->value("CurrentBalanceWithSubAccounts", Json(0)) : Json(0);
}

// Covers the plain lists, such as terms and payment methods, which need a unique Name and a few
// defaults.
void Store::normalize_reference_list(const EntityInfo& entity, Json& record, const Json* existing) {
    if (!record.contains("Name") || !record["Name"].is_string() || record.value("Name", "").empty())
        throw missing_param("Name");
    check_unique_name(entity, record["Name"], existing ? existing->value("Id", "") : "");
    if (!record.contains("Active")) record["Active"] = true;
    // FullyQualifiedName is added just for kinds that have the field, and equals Name because
    // these lists are not nested here.
    if (known_field(entity, "FullyQualifiedName") == "FullyQualifiedName")
        record["FullyQualifiedName"] = record["Name"];
    if (entity.name == "Term" && !record.contains("Type")) record["Type"] = "STANDARD";
    if (entity.name == "PaymentMethod" && !record.contains("Type")) record["Type"] = "NON_CREDIT_CARD";
}

// The path is built before the uniqueness check, because items are compared by it. Item names may
// repeat under different parents.
void Store::normalize_item(Json& record, const Json* existing) {
    const std::string name = record.value("Name", "");
    if (name.empty()) throw missing_param("Name");
    std::string fqn = name;
    if (record.contains("ParentRef")) {
        resolve_ref(record, "ParentRef", "Item", false);
        fqn = find("Item", record["ParentRef"]["value"])->value("FullyQualifiedName", "") + ":" + name;
        record["SubItem"] = true;
    }
    record["FullyQualifiedName"] = fqn;
    check_unique_name(*entity_by_name("Item"), fqn, existing ? existing->value("Id", "") : "");
    if (!record.contains("Type")) record["Type"] = "Service";
    if (!record.contains("Active")) record["Active"] = true;
    resolve_ref(record, "IncomeAccountRef", "Account", false);
    resolve_ref(record, "ExpenseAccountRef", "Account", false);
    resolve_ref(record, "AssetAccountRef", "Account", false);
    // Reads Type after its default has been set above, so an item without a Type counts as a
    // service and gets no QtyOnHand.
    if (record["Type"] == "Inventory" && !record.contains("QtyOnHand")) record["QtyOnHand"] = 0;
}

// Checks the lines, computes the totals and fills in the defaults of the five sales forms. Totals
// in the body are overwritten, so TotalAmt follows from the lines. A sales receipt is the one form
// that may lack a customer.
void Store::normalize_sales(const EntityInfo& entity, Json& record, const Json* existing) {
    const bool needs_customer = entity.name == "Invoice" || entity.name == "Estimate" || entity.name == "CreditMemo" ||
                                entity.name == "RefundReceipt";
    if (needs_customer && !record.contains("CustomerRef"))
        throw validation_fault("6560", "CustomerRef is required", "CustomerRef is missing in the request", entity.name);
    resolve_ref(record, "CustomerRef", "Customer", false);
    Json lines = Json::array();
    // Drops subtotal lines from the body, because one is computed and appended below. Otherwise a
    // client that sends back a record it has read would add another with each update.
    for (const Json& line : record.value("Line", Json::array()))
        if (line.value("DetailType", "") != "SubTotalLineDetail") lines.push_back(line);
    if (lines.empty()) throw missing_param("Line");
    double subtotal = 0, discount = 0;
    for (Json& line : lines) {
        const std::string type = line.value("DetailType", "");
        if (type == "SalesItemLineDetail") {
            if (!line.contains("SalesItemLineDetail") || !line["SalesItemLineDetail"].is_object() ||
                line["SalesItemLineDetail"].empty())
                throw missing_param("SalesItemLineDetail");
            {
                Json& detail = line["SalesItemLineDetail"];
                // A line without an item falls back to item 1, which must then exist and be
                // active.
                if (!detail.contains("ItemRef")) detail["ItemRef"] = {{"value", "1"}};
                resolve_ref(detail, "ItemRef", "Item", true);
            }
            // Members are added to line only after the last use of references into it.
            const Json detail = line["SalesItemLineDetail"];
            const Json* item = find("Item", detail["ItemRef"]["value"]);
            const bool has_qty = detail.contains("Qty"), has_price = detail.contains("UnitPrice");
            // Qty 3 and UnitPrice 12.5 without an Amount give 37.5. With all three present the
            // product must agree: Amount 37.5 passes and 40 raises 6070. With an Amount and just
            // one of the others there is nothing to compare.
            if (!line.contains("Amount")) {
                if (!has_qty || !has_price) throw missing_param("Amount");
                line["Amount"] = number_of(detail["Qty"]) * number_of(detail["UnitPrice"]);
            } else if (has_qty && has_price &&
                       std::abs(cents(number_of(detail["Qty"]) * number_of(detail["UnitPrice"])) -
                                cents(number_of(line["Amount"]))) > 0.004) {
                throw validation_fault(
                    "6070", "Amount calculation incorrect",
                    "Amount is not equal to UnitPrice * Qty. Supplied value:" + text_of(line["Amount"]), "Line");
            }
            line["Amount"] = cents(number_of(line["Amount"]));
            Json& stored = line["SalesItemLineDetail"];
            // Notes the income account on the line. postings prefers this over the item's current
            // account, so changing the item later does not move income already booked.
            if (item && item->contains("IncomeAccountRef") && !stored.contains("ItemAccountRef"))
                stored["ItemAccountRef"] = (*item)["IncomeAccountRef"];
            if (!stored.contains("TaxCodeRef")) stored["TaxCodeRef"] = {{"value", "NON"}};
            subtotal += number_of(line["Amount"]);
        } else if (type == "DiscountLineDetail") {
            // Discounts are written as positive amounts and subtracted from the total, while the
            // subtotal line shows the sum before them.
            line["Amount"] = cents(number_of(line.value("Amount", Json(0))));
            discount += number_of(line["Amount"]);
        } else if (type == "DescriptionOnly") {
            if (!line.contains("DescriptionLineDetail")) line["DescriptionLineDetail"] = Json::object();
        } else {
            throw validation_fault("2010", "Request has invalid or unsupported property",
                                   "Property Name:DetailType specified is unsupported or invalid", "Line");
        }
    }
    // Comes before the subtotal line is appended, so that line gets neither Id nor LineNum and
    // takes no number from the sequence.
    assign_line_ids(lines, existing, 1);
    lines.push_back(
        {{"Amount", cents(subtotal)}, {"DetailType", "SubTotalLineDetail"}, {"SubTotalLineDetail", Json::object()}});
    record["Line"] = lines;
    // Item lines of 100 and a discount of 10 give a subtotal of 100 and a total of 90. A discount
    // above the subtotal is refused by the next line.
    const double total = cents(subtotal - discount);
    if (total < 0) throw business_error("The transaction total cannot be negative.");
    record["TxnTaxDetail"] = {{"TotalTax", 0}};
    record["TotalAmt"] = total;
    // The five sales forms draw from one counter. A number sent by the client is kept as it is and
    // is not checked for duplicates.
    if (!record.contains("DocNumber") || text_of(record["DocNumber"]).empty())
        record["DocNumber"] = std::to_string(next_doc_number_++);
    if (text_of(record["DocNumber"]).size() > 21)
        throw validation_fault("2050",
                               "String length is either shorter or longer than supported by "
                               "specification",
                               "String length specified does not match the supported length. "
                               "Min:0 Max:21 supported. Supplied length:" +
                                   std::to_string(text_of(record["DocNumber"]).size()),
                               "DocNumber");
    if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
    if (entity.name == "Invoice" || entity.name == "Estimate") {
        if (!record.contains("DueDate")) record["DueDate"] = add_days(record["TxnDate"], 30);
        if (!record.contains("PrintStatus")) record["PrintStatus"] = "NeedToPrint";
        if (!record.contains("EmailStatus")) record["EmailStatus"] = "NotSet";
    }
    if (entity.name == "Invoice") record["Balance"] = total; // payments are applied in recompute
    if (entity.name == "Estimate" && !record.contains("TxnStatus")) record["TxnStatus"] = "Pending";
    // Money received or paid back at once leaves nothing open, so Balance is 0. The deposit
    // account is UndepositedFunds for a sales receipt, or the first active Other Current Asset
    // account if there is none; a refund uses the first active Bank account.
    if (entity.name == "SalesReceipt" || entity.name == "RefundReceipt") {
        record["Balance"] = 0;
        if (!record.contains("DepositToAccountRef")) {
            const Json* account =
                entity.name == "SalesReceipt" ? account_of_type("Other Current Asset") : account_of_type("Bank");
            for (const Json& a : data_["Account"])
                if (entity.name == "SalesReceipt" && a.value("AccountSubType", "") == "UndepositedFunds") account = &a;
            if (account) record["DepositToAccountRef"] = {{"value", (*account)["Id"]}};
        }
        // Fills in the account's name for the default chosen above and checks an account sent by
        // the client. Without either, the reference stays absent.
        resolve_ref(record, "DepositToAccountRef", "Account", false);
    }
    // The open credit starts at the full total, and recompute subtracts Balance from what the
    // customer owes.
    if (entity.name == "CreditMemo") {
        record["Balance"] = total;
        record["RemainingCredit"] = total;
    }
}

// A vendor and at least one line are required. Each line names its detail member in DetailType,
// which must exist under that name and hold an account or an item reference. TotalAmt is the sum
// of the lines, whatever the body says.
void Store::normalize_purchase(const EntityInfo& entity, Json& record, const Json* existing) {
    if (!record.contains("VendorRef")) throw missing_param("VendorRef");
    resolve_ref(record, "VendorRef", "Vendor", true);
    Json lines = record.value("Line", Json::array());
    if (!lines.is_array() || lines.empty()) throw missing_param("Line");
    double total = 0;
    for (Json& line : lines) {
        const std::string type = line.value("DetailType", "");
        if (type == "AccountBasedExpenseLineDetail") {
            if (!line.contains(type) || !line[type].is_object()) throw missing_param(type);
            resolve_ref(line[type], "AccountRef", "Account", true);
        } else if (type == "ItemBasedExpenseLineDetail") {
            if (!line.contains(type) || !line[type].is_object()) throw missing_param(type);
            resolve_ref(line[type], "ItemRef", "Item", true);
            const Json detail = line[type];
            // Qty and UnitPrice supply a missing Amount on item lines: 4 at 2.5 give 10. An Amount
            // that is present is taken as it is. Account lines must bring their own.
            if (!line.contains("Amount") && detail.contains("Qty") && detail.contains("UnitPrice"))
                line["Amount"] = number_of(detail["Qty"]) * number_of(detail["UnitPrice"]);
        } else {
            throw validation_fault("2010", "Request has invalid or unsupported property",
                                   "Property Name:DetailType specified is unsupported or invalid", "Line");
        }
        if (!line.contains("Amount")) throw missing_param("Amount");
        line["Amount"] = cents(number_of(line["Amount"]));
        total += number_of(line["Amount"]);
    }
    assign_line_ids(lines, existing, 1);
    record["Line"] = lines;
    record["TotalAmt"] = cents(total);
    if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
    // Bills and vendor credits get the first active Accounts Payable account when they name none.
    // A purchase order owes nothing yet, so it gets no default.
    if (entity.name != "PurchaseOrder" && !record.contains("APAccountRef"))
        if (const Json* ap = account_of_type("Accounts Payable")) record["APAccountRef"] = {{"value", (*ap)["Id"]}};
    resolve_ref(record, "APAccountRef", "Account", false);
    // The Balance of a bill adds to what is owed to the vendor, and that of a vendor credit lowers
    // it; recompute sums them up.
    if (entity.name == "Bill") {
        if (!record.contains("DueDate")) record["DueDate"] = add_days(record["TxnDate"], 30);
        record["Balance"] = cents(total);
    } else if (entity.name == "VendorCredit") {
        record["Balance"] = cents(total);
    } else if (!record.contains("POStatus")) {
        record["POStatus"] = "Open";
    }
}

// Splits the money received into the part applied by the lines and the rest. The invoices are not
// touched here; recompute applies the lines to them after the payment is stored.
void Store::normalize_payment(Json& record) {
    if (!record.contains("CustomerRef")) throw missing_param("CustomerRef");
    resolve_ref(record, "CustomerRef", "Customer", true);
    if (!record.contains("TotalAmt") || number_of(record["TotalAmt"]) == 0)
        throw business_error("Enter a transaction amount.");
    const double total = cents(number_of(record["TotalAmt"]));
    if (total < 0)
        throw validation_fault("2240", "Number out of range", "Number out of range (Min:0 Max:99999999999) : TotalAmt",
                               "TotalAmt");
    double applied = 0;
    Json lines = record.value("Line", Json::array());
    for (Json& line : lines) {
        line["Amount"] = cents(number_of(line.value("Amount", Json(0))));
        for (const Json& t : line.value("LinkedTxn", Json::array())) {
            if (t.value("TxnType", "") != "Invoice") continue;
            const Json* invoice = find("Invoice", text_of(t.value("TxnId", Json())));
            if (!invoice) throw object_not_found();
            // CustomerRef was resolved above, so both sides are text Ids. A payment from one
            // customer may not settle an invoice of another.
            if (ref_id(*invoice, "CustomerRef") != ref_id(record, "CustomerRef"))
                throw validation_fault("620", "TxnID Cannot Be Linked",
                                       "TxnID Cannot Be Linked : the invoice belongs to another customer");
        }
        applied += number_of(line["Amount"]);
    }
    // For 100 received, lines of 60 and 30 leave an UnappliedAmt of 10, while lines of 60 and 50
    // are refused because they would apply 110.
    if (cents(applied) > total)
        throw business_error("The Amount Received (plus credits) can't be less than the selected charges.");
    record["Line"] = lines;
    record["TotalAmt"] = total;
    record["UnappliedAmt"] = cents(total - applied);
    // Money without a named destination goes to the UndepositedFunds account if the company has
    // one. postings debits this account, so leaving it empty would drop that side of the payment.
    if (!record.contains("DepositToAccountRef"))
        for (const Json& a : data_["Account"])
            if (a.value("AccountSubType", "") == "UndepositedFunds")
                record["DepositToAccountRef"] = {{"value", a["Id"]}};
    resolve_ref(record, "DepositToAccountRef", "Account", false);
    if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
}

// Needs at least two lines, each with a posting type and an account, and equal sums of debits and
// credits. The amounts carry no sign of their own direction; PostingType decides which sum they
// join.
void Store::normalize_journal(Json& record, const Json* existing) {
    Json lines = record.value("Line", Json::array());
    if (!lines.is_array() || lines.empty()) throw missing_param("Line");
    if (lines.size() < 2) throw business_error("Fill out at least two detail lines.");
    double debit = 0, credit = 0;
    for (Json& line : lines) {
        if (!line.contains("JournalEntryLineDetail") || !line["JournalEntryLineDetail"].is_object())
            throw missing_param("JournalEntryLineDetail");
        {
            Json& detail = line["JournalEntryLineDetail"];
            if (detail.value("PostingType", "") != "Debit" && detail.value("PostingType", "") != "Credit")
                throw missing_param("PostingType");
            resolve_ref(detail, "AccountRef", "Account", true);
            // The reference is looked up in the kind that Type names, or among the customers when
            // Type is missing.
            if (detail.contains("Entity") && detail["Entity"].is_object())
                resolve_ref(detail["Entity"], "EntityRef", detail["Entity"].value("Type", "Customer"), false);
        }
        const std::string posting = line["JournalEntryLineDetail"]["PostingType"];
        line["DetailType"] = "JournalEntryLineDetail";
        line["Amount"] = cents(number_of(line.value("Amount", Json(0))));
        (posting == "Debit" ? debit : credit) += number_of(line["Amount"]);
    }
    // Compares rounded sums with a limit below one cent, so that adding many doubles does not make
    // a balanced entry fail.
    if (std::abs(cents(debit) - cents(credit)) > 0.004)
        throw validation_fault("2300", "Amount on debits not equal to credits",
                               "Transaction must be balanced: debits " + money(debit) + ", credits " + money(credit));
    // Journal lines are numbered from 0, unlike those of the other forms. assign_line_ids also
    // writes LineNum, which these lines do not carry, so it is removed afterwards.
    assign_line_ids(lines, existing, 0);
    for (Json& line : lines)
        line.erase("LineNum");
    record["Line"] = lines;
    record["TotalAmt"] = 0;
    if (!record.contains("Adjustment")) record["Adjustment"] = false;
    if (!record.contains("CurrencyRef")) record["CurrencyRef"] = USD;
}

// Picks the first active account of the type in stored order, so the order of the accounts decides
// when there are several. Null when there is none.
const Json* Store::account_of_type(const std::string& account_type) const {
    auto it = data_.find("Account");
    if (it == data_.end()) return nullptr;
    for (const Json& a : it->second)
        if (a.value("AccountType", "") == account_type && a.value("Active", true)) return &a;
    return nullptr;
}

// Postings count debits as positive. Assets and expenses grow with debits, the rest with credits,
// so a liability with a posting sum of -200 shows a balance of 200.
int Store::natural_sign(const Json& account) const {
    const std::string c = account.value("Classification", "");
    return c == "Asset" || c == "Expense" ? 1 : -1;
}

// Derives double-entry bookings from the stored transactions on each call; nothing is kept, so
// they cannot fall behind the data. Debits are positive and credits negative. An invoice with
// lines of 100 and a discount of 10 gives -100 to income, +10 to the discount account and +90 to
// receivables, which add up to 0. Estimates, purchase orders and time activities book nothing.
std::vector<Posting> Store::postings() const {
    std::vector<Posting> out;
    const Json* ar = account_of_type("Accounts Receivable");
    const Json* ap = account_of_type("Accounts Payable");
    // A const method cannot use data_[name], which might insert. The shared empty list lets a loop
    // over an absent kind run zero times, and the reference wrapper avoids copying the records.
    auto get = [&](const std::string& name) {
        auto it = data_.find(name);
        static const std::vector<Json> none;
        return it == data_.end() ? std::cref(none) : std::cref(it->second);
    };
    static const std::map<std::string, std::string> LABELS = {{"SalesReceipt", "Sales Receipt"},
                                                              {"CreditMemo", "Credit Memo"},
                                                              {"RefundReceipt", "Refund"},
                                                              {"VendorCredit", "Vendor Credit"}};
    auto add = [&](const Json& txn, const std::string& type, const std::string& account, double debit,
                   const std::string& name, const std::string& memo) {
        // Skips bookings without an account or an amount. A voided transaction, whose amounts are
        // 0, therefore leaves no postings.
        if (account.empty() || debit == 0) return;
        const auto label = LABELS.find(type);
        out.push_back({account, debit, txn.value("TxnDate", ""), label == LABELS.end() ? type : label->second,
                       txn.value("Id", ""), text_of(txn.value("DocNumber", Json(""))), name, memo});
    };
    auto party = [](const Json& txn, const char* member) {
        auto it = txn.find(member);
        return it != txn.end() && it->is_object() ? it->value("name", "") : std::string();
    };
    // Sales forms: lines to the items' income accounts, the total to A/R or the deposit account.
    for (const char* type : {"Invoice", "SalesReceipt", "CreditMemo", "RefundReceipt"}) {
        // Credit memos and refunds reverse a sale, so the same code books them with the opposite
        // sign.
        const double sign = std::string(type) == "Invoice" || std::string(type) == "SalesReceipt" ? 1 : -1;
        for (const Json& txn : get(type).get()) {
            const std::string customer = party(txn, "CustomerRef");
            for (const Json& line : txn.value("Line", Json::array())) {
                if (line.value("DetailType", "") != "SalesItemLineDetail") continue;
                const Json& d = line["SalesItemLineDetail"];
                std::string account = ref_id(d, "ItemAccountRef");
                // Lines without the noted account, such as generated ones, use the item's current
                // income account.
                if (account.empty())
                    if (const Json* item = find("Item", ref_id(d, "ItemRef")))
                        account = ref_id(*item, "IncomeAccountRef");
                add(txn, type, account, -sign * number_of(line["Amount"]), customer, line.value("Description", ""));
            }
            for (const Json& line : txn.value("Line", Json::array()))
                if (line.value("DetailType", "") == "DiscountLineDetail")
                    if (const Json* disc = account_of_type("Income"))
                        add(txn, type,
                            ref_id(line.value("DiscountLineDetail", Json::object()), "DiscountAccountRef").empty()
                                ? (*disc)["Id"].get<std::string>()
                                : ref_id(line["DiscountLineDetail"], "DiscountAccountRef"),
                            sign * number_of(line["Amount"]), customer, "Discount");
            // Invoices and credit memos change what the customer owes, so they go to receivables;
            // receipts and refunds move money at once and use the deposit account.
            const std::string target = std::string(type) == "Invoice" || std::string(type) == "CreditMemo"
                                           ? (ar ? (*ar)["Id"].get<std::string>() : "")
                                           : ref_id(txn, "DepositToAccountRef");
            add(txn, type, target, sign * number_of(txn.value("TotalAmt", Json(0))), customer,
                txn.value("PrivateNote", ""));
        }
    }
    for (const Json& txn : get("Payment").get()) {
        const std::string customer = party(txn, "CustomerRef");
        const double total = number_of(txn.value("TotalAmt", Json(0)));
        // Receivables fall by the whole payment, including the part not yet applied to an invoice,
        // and the deposit account rises by the same amount.
        add(txn, "Payment", ar ? (*ar)["Id"].get<std::string>() : "", -total, customer, "");
        add(txn, "Payment", ref_id(txn, "DepositToAccountRef"), total, customer, "");
    }
    // A bill debits the accounts of its lines and credits payables; a vendor credit does the
    // reverse.
    for (const char* type : {"Bill", "VendorCredit"}) {
        const double sign = std::string(type) == "Bill" ? 1 : -1;
        for (const Json& txn : get(type).get()) {
            const std::string vendor = party(txn, "VendorRef");
            for (const Json& line : txn.value("Line", Json::array())) {
                std::string account;
                // An item line goes to the item's asset account if it has one, otherwise to its
                // expense account.
                if (line.contains("AccountBasedExpenseLineDetail"))
                    account = ref_id(line["AccountBasedExpenseLineDetail"], "AccountRef");
                else if (line.contains("ItemBasedExpenseLineDetail"))
                    if (const Json* item = find("Item", ref_id(line["ItemBasedExpenseLineDetail"], "ItemRef")))
                        account =
                            ref_id(*item, item->contains("AssetAccountRef") ? "AssetAccountRef" : "ExpenseAccountRef");
                add(txn, type, account, sign * number_of(line.value("Amount", Json(0))), vendor,
                    line.value("Description", ""));
            }
            // Records that name no payables account, as a seed may hold, use the first active one.
            std::string apid = ref_id(txn, "APAccountRef");
            if (apid.empty() && ap) apid = (*ap)["Id"];
            add(txn, type, apid, -sign * number_of(txn.value("TotalAmt", Json(0))), vendor,
                txn.value("PrivateNote", ""));
        }
    }
    for (const Json& txn : get("JournalEntry").get()) {
        for (const Json& line : txn.value("Line", Json::array())) {
            const Json& d = line.value("JournalEntryLineDetail", Json::object());
            const double amount = number_of(line.value("Amount", Json(0)));
            std::string name;
            if (d.contains("Entity") && d["Entity"].is_object()) name = party(d["Entity"], "EntityRef");
            // The label is passed ready-made, since LABELS has no entry for it. Debit lines keep
            // their amount and others turn negative, so a balanced entry adds up to 0.
            add(txn, "Journal Entry", ref_id(d, "AccountRef"), d.value("PostingType", "") == "Debit" ? amount : -amount,
                name, line.value("Description", ""));
        }
    }
    for (const Json& txn : get("Transfer").get()) {
        const double amount = number_of(txn.value("Amount", Json(0)));
        // Money leaves the first account as a credit and enters the second as a debit; a transfer
        // names no customer or vendor.
        add(txn, "Transfer", ref_id(txn, "FromAccountRef"), -amount, "", txn.value("PrivateNote", ""));
        add(txn, "Transfer", ref_id(txn, "ToAccountRef"), amount, "", txn.value("PrivateNote", ""));
    }
    return out;
}

// Derives invoice balances, then customer and vendor balances, then account balances. The order
// matters, since customer balances add up the invoice balances set just before. bump_changed
// raises the SyncToken of the invoices whose values changed; customers, vendors and accounts get
// new balances without a new token. Everything is computed from the transactions, so a second run
// changes nothing.
void Store::recompute(bool bump_changed) {
    // Payments applied to invoices set the invoices' balances and links.
    std::map<std::string, double> applied;
    std::map<std::string, std::vector<std::string>> paid_by;
    for (const Json& payment : data_["Payment"])
        for (const Json& line : payment.value("Line", Json::array()))
            for (const Json& t : line.value("LinkedTxn", Json::array()))
                if (t.value("TxnType", "") == "Invoice") {
                    const std::string id = text_of(t.value("TxnId", Json()));
                    applied[id] += number_of(line.value("Amount", Json(0)));
                    paid_by[id].push_back(payment["Id"]);
                }
    std::map<std::string, double> customer_balance, vendor_balance;
    for (Json& invoice : data_["Invoice"]) {
        const std::string id = invoice["Id"];
        Json links = Json::array();
        for (const Json& t : invoice.value("LinkedTxn", Json::array()))
            if (t.value("TxnType", "") != "Payment") links.push_back(t);
        // Payment links are rebuilt from the payments, so one that was deleted or voided
        // disappears, while links to other kinds are kept.
        for (const auto& p : paid_by[id])
            links.push_back({{"TxnId", p}, {"TxnType", "Payment"}});
        // An invoice of 200 with payments of 50 and 70 has 80 open. The floor of 0 covers an
        // invoice whose total was lowered below what has been paid.
        const double balance = std::max(0.0, cents(number_of(invoice.value("TotalAmt", Json(0))) - applied[id]));
        // Compared before the new values are written. Without this test each save of any record
        // would raise the tokens of untouched invoices and make clients' copies stale.
        const bool changed = !invoice.contains("Balance") || cents(number_of(invoice["Balance"])) != balance ||
                             invoice.value("LinkedTxn", Json::array()) != links;
        invoice["Balance"] = balance;
        if (!links.empty() || invoice.contains("LinkedTxn")) invoice["LinkedTxn"] = links;
        if (changed && bump_changed) bump(invoice);
        customer_balance[ref_id(invoice, "CustomerRef")] += balance;
    }
    // Credit the customer has not used lowers the balance: 80 open, 10 unapplied and a credit memo
    // of 20 leave 50.
    for (const Json& p : data_["Payment"])
        customer_balance[ref_id(p, "CustomerRef")] -= number_of(p.value("UnappliedAmt", Json(0)));
    for (const Json& c : data_["CreditMemo"])
        customer_balance[ref_id(c, "CustomerRef")] -= number_of(c.value("Balance", Json(0)));
    for (Json& customer : data_["Customer"]) {
        const double b = cents(customer_balance[customer["Id"]]);
        customer["Balance"] = b;
        customer["BalanceWithJobs"] = b;
    }
    for (const Json& b : data_["Bill"])
        vendor_balance[ref_id(b, "VendorRef")] += number_of(b.value("Balance", Json(0)));
    // Bills add to what the vendor is owed and credits lower it, so the result is negative when
    // the credits are larger.
    for (const Json& c : data_["VendorCredit"])
        vendor_balance[ref_id(c, "VendorRef")] -= number_of(c.value("Balance", Json(0)));
    for (Json& vendor : data_["Vendor"])
        vendor["Balance"] = cents(vendor_balance[vendor["Id"]]);

    // Balance-sheet accounts carry their running balance; income and expense accounts stay 0.
    std::map<std::string, double> debit;
    // Sums debits and credits per account Id; a negative sum means that credits outweigh debits.
    for (const Posting& p : postings())
        debit[p.account_id] += p.debit;
    std::map<std::string, double> own;
    for (Json& account : data_["Account"]) {
        const std::string c = account.value("Classification", "");
        double b = 0;
        // OpeningBalance is already in the account's natural direction, so the sign is applied to
        // the postings alone: a liability opened at 500 with a posting sum of -200 stands at 700.
        if (c == "Asset" || c == "Liability" || c == "Equity")
            b = number_of(account.value("OpeningBalance", Json(0))) + natural_sign(account) * debit[account["Id"]];
        // Kept aside for the loop below, which needs the accounts' own balances complete before it
        // can add up children stored later in the list.
        own[account["Id"]] = cents(b);
        account["CurrentBalance"] = cents(b);
    }
    for (Json& account : data_["Account"]) {
        double total = 0;
        for (const Json& other : data_["Account"]) {
            // other is account itself or one of its descendants
            const std::string fqn = account.value("FullyQualifiedName", "");
            const std::string ofqn = other.value("FullyQualifiedName", "");
            // The colon in the prefix keeps apart accounts that merely begin alike: "Travel:Meals"
            // counts towards "Travel", "Travel Agency" does not. Deeper levels match as well, so a
            // parent covers its whole subtree.
            if (ofqn == fqn || starts_with(ofqn, fqn + ":")) total += own[other["Id"]];
        }
        account["CurrentBalanceWithSubAccounts"] = cents(total);
    }
}

} // namespace sandbox
