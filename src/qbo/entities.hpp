#pragma once
// The entities varmo works with, one row each: the command-line key, the API class name, the
// fields shown by default, and which of the changing operations the service offers on it.
// The command choices, the controllers and the API client all read this table; adding an
// entity is adding one row (the rows are in the order the commands offer them).

#include <string>
#include <vector>

namespace qbo {

/// How the service voids a record of an entity.
enum class VoidStyle {
    None,        // no void: the void command does not offer the entity
    Operation,   // operation=void, as for invoices
    SparseUpdate // operation=update&include=void with a sparse body, as for payments
};

struct EntityInfo {
    std::string key;                    // the command-line word and the URL segment: "salesreceipt"
    std::string class_name;             // the API class name: "SalesReceipt"
    std::vector<std::string> essential; // the fields shown unless --fields all
    bool prints;                        // the service renders a PDF of a record
    bool deletes;                       // a record can be deleted
    VoidStyle voids;                    // how a record is voided, if at all
    bool activates;                     // a name-list entity with an Active flag (activate, inactivate)
    bool writes = true;                 // new and edit offer it (tax codes and rates are read only)
    bool one_per_company = false;       // the company has one record, read without an id (get companyinfo)
};

/// The entities, in the order the entity commands offer them: the sixteen of the first release,
/// then the reference lists that sales forms point at.
inline const std::vector<EntityInfo>& entities() {
    using V = VoidStyle;
    // clang-format off
    static const std::vector<EntityInfo> table = {
        // key, class name, essential fields, prints, deletes, voids, activates
        {"account", "Account", {"Id", "FullyQualifiedName", "Classification", "CurrentBalanceWithSubAccounts"}, false, false, V::None, true},
        {"bill", "Bill", {"Id", "VendorRef", "Balance"}, true, true, V::Operation, false},
        {"creditmemo", "CreditMemo", {"Id", "CustomerRef", "Balance"}, true, true, V::Operation, false},
        {"customer", "Customer", {"Id", "FullyQualifiedName", "Balance"}, false, false, V::None, true},
        {"employee", "Employee", {"Id", "DisplayName"}, false, false, V::None, true},
        {"estimate", "Estimate", {"Id", "CustomerRef", "TxnStatus"}, true, true, V::Operation, false},
        {"invoice", "Invoice", {"Id", "CustomerRef", "Balance"}, true, true, V::Operation, false},
        {"journalentry", "JournalEntry", {"Id", "TxnDate", "PrivateNote"}, false, false, V::Operation, false},
        {"payment", "Payment", {"Id", "CustomerRef", "TotalAmt"}, false, true, V::SparseUpdate, false},
        {"purchaseorder", "PurchaseOrder", {"Id", "VendorRef", "TotalAmt"}, true, true, V::Operation, false},
        {"refundreceipt", "RefundReceipt", {"Id", "CustomerRef", "Balance"}, true, true, V::Operation, false},
        {"salesreceipt", "SalesReceipt", {"Id", "CustomerRef", "TotalAmt"}, true, true, V::SparseUpdate, false},
        {"timeactivity", "TimeActivity", {"Id", "NameOf", "TxnDate", "Description", "Hours"}, false, true, V::None, false},
        {"transfer", "Transfer", {"Id", "TxnDate", "FromAccountRef", "ToAccountRef", "Amount"}, false, true, V::None, false},
        {"vendor", "Vendor", {"Id", "DisplayName", "Balance"}, false, false, V::None, true},
        {"vendorcredit", "VendorCredit", {"Id", "TxnDate", "VendorRef", "TotalAmt"}, true, true, V::Operation, false},
        {"item", "Item", {"Id", "FullyQualifiedName", "Type", "UnitPrice"}, false, false, V::None, true},
        {"class", "Class", {"Id", "FullyQualifiedName"}, false, false, V::None, true},
        {"department", "Department", {"Id", "FullyQualifiedName"}, false, false, V::None, true},
        {"term", "Term", {"Id", "Name", "DueDays"}, false, false, V::None, true},
        {"paymentmethod", "PaymentMethod", {"Id", "Name", "Type"}, false, false, V::None, true},
        {"taxcode", "TaxCode", {"Id", "Name", "Taxable"}, false, false, V::None, false, false},
        {"taxrate", "TaxRate", {"Id", "Name", "RateValue"}, false, false, V::None, false, false},
        {"companyinfo", "CompanyInfo", {"Id", "CompanyName", "Country"}, false, false, V::None, false, false, true},
    };
    // clang-format on
    return table;
}

/// The row of a command-line key ("invoice"), or nullptr for any other text.
inline const EntityInfo* entity_by_key(const std::string& key) {
    for (const EntityInfo& entity : entities())
        if (entity.key == key) return &entity;
    return nullptr;
}

/// The row of an API class name ("Invoice", exact case), or nullptr for any other text.
inline const EntityInfo* entity_by_class_name(const std::string& class_name) {
    for (const EntityInfo& entity : entities())
        if (entity.class_name == class_name) return &entity;
    return nullptr;
}

/// The keys of the entities for which keep(row) holds, in table order: a command's choices.
template <typename Predicate> std::vector<std::string> entity_keys(Predicate keep) {
    std::vector<std::string> keys;
    for (const EntityInfo& entity : entities())
        if (keep(entity)) keys.push_back(entity.key);
    return keys;
}

} // namespace qbo
