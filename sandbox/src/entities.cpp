/*
 * Builds one constant table that says, for each entity kind, its names, void behaviour, PDF
 * support and properties, and answers lookups in it. build() assembles the rows from shared
 * property lists through join(), and all_entities() keeps the result. The lookups scan that table,
 * and the two that find an entity hand out pointers into it, which stay valid until the program
 * ends. Property names typed by a user go through known_field() first, which ignores case and
 * yields the canonical spelling; not_queryable() then compares exactly, so it has to be called
 * second.
 */
#include "entities.hpp"

#include "common.hpp"

namespace sandbox {

namespace {

using Fields = std::vector<std::string>;

// Appends the parts in the order given, after five properties that each entity shares. Duplicates
// are kept; a repeated name would merely lengthen the scan, since known_field() stops at the first
// match.
Fields join(std::initializer_list<Fields> parts) {
    // The rows below do not repeat these five, so a name dropped here would become an unknown
    // property for every entity in queries.
    Fields out = {"Id", "SyncToken", "MetaData", "domain", "sparse"};
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Shared by the transaction kinds that carry lines. "Line" also steers query results: project()
// adds an empty Line array for transaction kinds that know the property, so TimeActivity and
// Transfer, which do not use TXN, get none.
const Fields TXN = {"DocNumber",
                    "TxnDate",
                    "PrivateNote",
                    "Line",
                    "CurrencyRef",
                    "ExchangeRate",
                    "LinkedTxn",
                    "TxnTaxDetail",
                    "CustomField",
                    "DepartmentRef",
                    "TxnSource",
                    "GlobalTaxCalculation",
                    "TransactionLocationType",
                    "HomeTotalAmt",
                    "TotalAmt",
                    "RecurDataRef",
                    "TaxExemptionRef"};
// Goes on top of TXN for CreditMemo, Estimate, Invoice, RefundReceipt and SalesReceipt. Payment
// does not use it and lists its own CustomerRef.
const Fields SALES = {"CustomerRef",     "CustomerMemo",          "BillAddr",    "ShipAddr",      "ShipFromAddr",
                      "FreeFormAddress", "ApplyTaxAfterDiscount", "PrintStatus", "EmailStatus",   "BillEmail",
                      "BillEmailCc",     "BillEmailBcc",          "ClassRef",    "ShipMethodRef", "ShipDate",
                      "TrackingNum",     "SalesTermRef",          "DueDate",     "DeliveryInfo"};
// Shared by Customer, Employee and Vendor. It gives those three their Active property, which a
// query must be able to name to reach inactive records.
const Fields PERSON = {
    "Title",       "GivenName",    "MiddleName",     "FamilyName", "Suffix", "DisplayName",      "PrintOnCheckName",
    "Active",      "PrimaryPhone", "AlternatePhone", "Mobile",     "Fax",    "PrimaryEmailAddr", "WebAddr",
    "CompanyName", "V4IDPseudonym"};
// Used unchanged by kinds that lack some of these names; Invoice, for instance, has no VendorAddr.
// The surplus names have no effect, because the query parser rejects an unknown property before it
// consults this list.
const Fields TXN_NOT_QUERYABLE = {"PrivateNote",  "CustomerMemo", "CustomField", "Line",         "LinkedTxn",
                                  "TxnTaxDetail", "BillAddr",     "ShipAddr",    "ShipFromAddr", "VendorAddr"};

// Rows are filled by position: name, path, kind, void style, pdf, fields, not_queryable and an
// optional read_only. A new member in the middle of EntityInfo would shift the values of each row.
// The order of the push_back calls is the order all_entities() shows.
std::vector<EntityInfo> build() {
    using K = EntityKind;
    using V = VoidStyle;
    std::vector<EntityInfo> list;
    // The double braces in join({{...}}) are needed: the outer pair is the list of parts, the
    // inner pair is one part made of names.
    list.push_back(
        {"Account",
         "account",
         K::NameList,
         V::None,
         false,
         join({{"Name", "SubAccount", "ParentRef", "FullyQualifiedName", "Description", "Active", "Classification",
                "AccountType", "AccountSubType", "AcctNum", "CurrentBalance", "CurrentBalanceWithSubAccounts",
                "CurrencyRef", "TaxCodeRef", "OpeningBalance", "OpeningBalanceDate"}}),
         {"AcctNum", "Description"}});
    // VendorRef is what sets the vendor documents apart: render_pdf() prints the vendor instead of
    // the customer when a record has that member.
    list.push_back(
        {"Bill", "bill", K::Transaction, V::SilentNoOp, true,
         join({TXN, {"VendorRef", "APAccountRef", "SalesTermRef", "DueDate", "Balance", "HomeBalance", "VendorAddr"}}),
         TXN_NOT_QUERYABLE});
    list.push_back({"CreditMemo", "creditmemo", K::Transaction, V::SilentNoOp, true,
                    join({TXN, SALES, {"Balance", "RemainingCredit", "HomeBalance"}}), TXN_NOT_QUERYABLE});
    // Notes is known but refused in filters, so "where Notes = 'x'" fails as not queryable, while
    // a misspelt "Note" fails as not found. Both names must therefore be kept in step between the
    // two lists.
    list.push_back({"Customer",
                    "customer",
                    K::NameList,
                    V::None,
                    false,
                    join({PERSON,
                          {"FullyQualifiedName",
                           "BillAddr",
                           "ShipAddr",
                           "Notes",
                           "Taxable",
                           "Job",
                           "BillWithParent",
                           "ParentRef",
                           "Level",
                           "SalesTermRef",
                           "PaymentMethodRef",
                           "Balance",
                           "OpenBalanceDate",
                           "BalanceWithJobs",
                           "CurrencyRef",
                           "PreferredDeliveryMethod",
                           "ResaleNum",
                           "DefaultTaxCodeRef",
                           "IsProject",
                           "ClientEntityId",
                           "TaxExemptionReasonId",
                           "CustomerTypeRef",
                           "PrimaryTaxIdentifier"}}),
                    {"Notes", "BillAddr", "ShipAddr"}});
    list.push_back({"Employee",
                    "employee",
                    K::NameList,
                    V::None,
                    false,
                    join({PERSON,
                          {"PrimaryAddr", "EmployeeNumber", "SSN", "BillableTime", "BillRate", "CostRate", "BirthDate",
                           "Gender", "HiredDate", "ReleasedDate", "Organization"}}),
                    {"SSN", "PrimaryAddr"}});
    list.push_back({"Estimate", "estimate", K::Transaction, V::SilentNoOp, true,
                    join({TXN, SALES, {"ExpirationDate", "TxnStatus", "AcceptedBy", "AcceptedDate"}}),
                    TXN_NOT_QUERYABLE});
    // The one row with VoidOperation; the void styles of the other transactions differ, so a new
    // kind needs its own choice here.
    list.push_back(
        {"Invoice", "invoice", K::Transaction, V::VoidOperation, true,
         join({TXN,
               SALES,
               {"Balance", "HomeBalance", "Deposit", "DepositToAccountRef", "AllowIPNPayment", "AllowOnlinePayment",
                "AllowOnlineCreditCardPayment", "AllowOnlineACHPayment", "InvoiceLink"}}),
         TXN_NOT_QUERYABLE});
    // Built on TXN like the printable kinds, yet its pdf flag is false: being a transaction does
    // not imply that a PDF is offered.
    list.push_back({"JournalEntry", "journalentry", K::Transaction, V::SilentNoOp, false, join({TXN, {"Adjustment"}}),
                    TXN_NOT_QUERYABLE});
    // IncludeVoid is shared with SalesReceipt alone.
    list.push_back({"Payment", "payment", K::Transaction, V::IncludeVoid, true,
                    join({TXN,
                          {"CustomerRef", "UnappliedAmt", "ProcessPayment", "DepositToAccountRef", "PaymentMethodRef",
                           "PaymentRefNum", "ARAccountRef", "CreditCardPayment"}}),
                    TXN_NOT_QUERYABLE});
    list.push_back({"PurchaseOrder", "purchaseorder", K::Transaction, V::SilentNoOp, true,
                    join({TXN,
                          {"VendorRef", "APAccountRef", "VendorAddr", "ShipAddr", "ShipTo", "ShipMethodRef", "DueDate",
                           "POStatus", "POEmail", "EmailStatus", "Memo", "SalesTermRef", "ClassRef"}}),
                    TXN_NOT_QUERYABLE});
    list.push_back({"RefundReceipt", "refundreceipt", K::Transaction, V::SilentNoOp, true,
                    join({TXN,
                          SALES,
                          {"Balance", "DepositToAccountRef", "PaymentMethodRef", "PaymentRefNum", "PaymentType",
                           "CheckPayment", "CreditCardPayment"}}),
                    TXN_NOT_QUERYABLE});
    list.push_back(
        {"SalesReceipt", "salesreceipt", K::Transaction, V::IncludeVoid, true,
         join({TXN,
               SALES,
               {"Balance", "DepositToAccountRef", "PaymentMethodRef", "PaymentRefNum", "CreditCardPayment"}}),
         TXN_NOT_QUERYABLE});
    // Has its own property list instead of TXN. VoidStyle::None covers this kind and Transfer too,
    // so None does not tell a name list from a transaction; kind does.
    list.push_back({"TimeActivity",
                    "timeactivity",
                    K::Transaction,
                    V::None,
                    false,
                    join({{"TxnDate",        "NameOf",
                           "EmployeeRef",    "VendorRef",
                           "CustomerRef",    "ItemRef",
                           "ClassRef",       "PayrollItemRef",
                           "BillableStatus", "Taxable",
                           "HourlyRate",     "CostRate",
                           "Hours",          "Minutes",
                           "BreakHours",     "BreakMinutes",
                           "StartTime",      "EndTime",
                           "Description",    "TimeZone",
                           "ProjectRef",     "TransactionLocationType"}}),
                    {"Description"}});
    // Only PrivateNote is refused in filters here; Amount and the two account references can be
    // used.
    list.push_back({"Transfer",
                    "transfer",
                    K::Transaction,
                    V::None,
                    false,
                    join({{"TxnDate", "PrivateNote", "FromAccountRef", "ToAccountRef", "Amount", "CurrencyRef",
                           "ExchangeRate", "TransactionLocationType", "RecurDataRef"}}),
                    {"PrivateNote"}});
    // PrimaryEmailAddr comes in through PERSON and is refused in filters for vendors, whereas
    // customers and employees can be filtered by it.
    list.push_back(
        {"Vendor",
         "vendor",
         K::NameList,
         V::None,
         false,
         join({PERSON,
               {"BillAddr", "OtherContactInfo", "TaxIdentifier", "TermRef", "Balance", "AcctNum", "Vendor1099",
                "CurrencyRef", "APAccountRef", "CostRate", "BillRate", "T4AEligible", "T5018Eligible", "HasTPAR"}}),
         {"PrimaryEmailAddr", "BillAddr", "AcctNum", "TaxIdentifier"}});
    list.push_back({"VendorCredit", "vendorcredit", K::Transaction, V::SilentNoOp, true,
                    join({TXN, {"VendorRef", "APAccountRef", "Balance", "VendorAddr"}}), TXN_NOT_QUERYABLE});
    list.push_back({"Item",
                    "item",
                    K::NameList,
                    V::None,
                    false,
                    join({{"Name",
                           "Sku",
                           "Description",
                           "Active",
                           "SubItem",
                           "ParentRef",
                           "Level",
                           "FullyQualifiedName",
                           "Taxable",
                           "SalesTaxIncluded",
                           "UnitPrice",
                           "Type",
                           "IncomeAccountRef",
                           "PurchaseDesc",
                           "PurchaseTaxIncluded",
                           "PurchaseCost",
                           "ExpenseAccountRef",
                           "AssetAccountRef",
                           "TrackQtyOnHand",
                           "QtyOnHand",
                           "InvStartDate",
                           "ReorderPoint",
                           "PrefVendorRef",
                           "ClassRef",
                           "SalesTaxCodeRef",
                           "PurchaseTaxCodeRef"}}),
                    {"Description", "PurchaseDesc"}});
    // The reference lists a sales form points at. Classes and departments (locations) nest;
    // tax codes and rates are made through the tax service, so the API only reads them.
    const Fields NESTED = {"Name", "SubClass", "ParentRef", "FullyQualifiedName", "Active"};
    // An empty last list means that each known property can be filtered, including the five that
    // join() adds.
    list.push_back({"Class", "class", K::NameList, V::None, false, join({NESTED}), {}});
    list.push_back({"Department", "department", K::NameList, V::None, false, join({NESTED}), {}});
    list.push_back({"Term",
                    "term",
                    K::NameList,
                    V::None,
                    false,
                    join({{"Name", "Active", "Type", "DueDays", "DiscountPercent", "DiscountDays", "DayOfMonthDue",
                           "DueNextMonthDays", "DiscountDayOfMonth"}}),
                    {}});
    list.push_back(
        {"PaymentMethod", "paymentmethod", K::NameList, V::None, false, join({{"Name", "Active", "Type"}}), {}});
    // The trailing true sets read_only. TaxCode and TaxRate are the two rows that pass it; the
    // others leave it out and get the default false.
    list.push_back({"TaxCode",
                    "taxcode",
                    K::NameList,
                    V::None,
                    false,
                    join({{"Name", "Description", "Active", "Hidden", "Taxable", "TaxGroup", "SalesTaxRateList",
                           "PurchaseTaxRateList"}}),
                    {"SalesTaxRateList", "PurchaseTaxRateList"},
                    true});
    list.push_back({"TaxRate",
                    "taxrate",
                    K::NameList,
                    V::None,
                    false,
                    join({{"Name", "Description", "Active", "RateValue", "AgencyRef", "SpecialTaxType", "DisplayType",
                           "EffectiveTaxRate"}}),
                    {"EffectiveTaxRate"},
                    true});
    // Company is a kind of its own, so is_name_list() is false and queries apply no Active filter,
    // which fits a record without that property.
    list.push_back(
        {"CompanyInfo",
         "companyinfo",
         K::Company,
         V::None,
         false,
         join({{"CompanyName", "LegalName", "CompanyAddr", "CustomerCommunicationAddr", "LegalAddr",
                "CustomerCommunicationEmailAddr", "PrimaryPhone", "Email", "WebAddr", "Country", "FiscalYearStartMonth",
                "CompanyStartDate", "SupportedLanguages", "DefaultTimeZone", "NameValue", "EmployerId"}}),
         {}});
    return list;
}

} // namespace

// The table is built once, on the first call, and the language makes that safe when threads race
// for it. build() reads the global lists above, so the first call must not come from a static
// initialiser that runs before them.
const std::vector<EntityInfo>& all_entities() {
    static const std::vector<EntityInfo> list = build();
    return list;
}

// "invoice", "INVOICE" and "Invoice" all find the same row. The caller must handle nullptr for an
// unknown name.
const EntityInfo* entity_by_name(const std::string& name) {
    for (const auto& e : all_entities())
        if (iequals(e.name, name)) return &e;
    return nullptr;
}

// Compares exactly, unlike entity_by_name(): "Invoice" as a path finds nothing, "invoice" does.
const EntityInfo* entity_by_path(const std::string& path) {
    for (const auto& e : all_entities())
        if (e.path == path) return &e;
    return nullptr;
}

// Turns "docnumber" into "DocNumber". Later steps look members up and compare them by this
// spelling, so callers should carry on with the result and not with their own input.
std::string known_field(const EntityInfo& entity, const std::string& name) {
    for (const auto& f : entity.fields)
        if (iequals(f, name)) return f;
    return "";
}

// Expects the result of known_field(). With "line" instead of "Line" it would return false and let
// the filter through.
bool not_queryable(const EntityInfo& entity, const std::string& canonical_field) {
    for (const auto& f : entity.not_queryable)
        if (f == canonical_field) return true;
    return false;
}

} // namespace sandbox
