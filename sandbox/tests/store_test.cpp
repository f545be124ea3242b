// The company data: the seed, the writes with the service's checks, the balances they move,
// the reports computed from them, and the token rules of the identity service.

#include "pdf.hpp"
#include "reports.hpp"
#include "store.hpp"
#include "tokens.hpp"

#include "../../tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sandbox {
namespace {

// Parses the seed file afresh on each call, so a caller can change the Json it gets without
// affecting another test.
Json seed() { return Json::parse(test_support::read_file(VARMO_SANDBOX_SEED_FILE).value_or("")); }

// GoogleTest builds a new fixture object for each test, so each one starts from a store holding
// only the seed. The literal ids and "0" sync tokens below rely on that: a write made in one test
// cannot move a token that another test sends.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here keeps the test body from running, so a seed that does not load is
        // reported once with the loader's own message and not as a string of odd balances.
        ASSERT_TRUE(store.load(seed(), error)) << error;
    }
    // The pointer is dereferenced unchecked, so name must be a kind that entity_by_name knows, in
    // the spelling it expects.
    const EntityInfo& kind(const char* name) { return *entity_by_name(name); }
    // Runs the call and turns its outcome into a string that can be compared: the code of the
    // first error in the ApiError body, or "none" if nothing was thrown. A write that is accepted
    // by mistake thus shows up as "none" against the expected code. Other exception types are not
    // caught and fail the test through GoogleTest. Reads, deletes and reports go through it as
    // well as saves.
    std::string fault_code(const std::function<void()>& write) {
        try {
            write();
        } catch (const ApiError& e) {
            return e.body["Fault"]["Error"][0]["code"];
        }
        return "none";
    }
    Store store;
};

TEST_F(StoreTest, SeedHoldsEveryEntityKindWithKnownMembersOnly) {
    for (const EntityInfo& e : all_entities()) {
        SCOPED_TRACE(e.name);
        const auto records = store.records(e);
        EXPECT_FALSE(records.empty());
        for (const Json* r : records) {
            // known_field has to give back the key itself, so a member that it spells differently,
            // in letter case for example, fails too.
            for (auto it = r->begin(); it != r->end(); ++it)
                EXPECT_EQ(known_field(e, it.key()), it.key()) << "record " << (*r)["Id"];
            // Tokens are held as text, as the comparisons with "0" and "1" elsewhere expect.
            EXPECT_TRUE((*r)["SyncToken"].is_string());
            EXPECT_TRUE(r->contains("MetaData"));
        }
    }
    EXPECT_EQ(store.company_name(), "Café Sandbox Co.");
}

TEST_F(StoreTest, UpdatesCheckAndBumpTheSyncToken) {
    const Json created = store.save(kind("Customer"), {{"DisplayName", "Ærøskøbing Tea"}});
    EXPECT_EQ(created["SyncToken"], "0");
    const std::string id = created["Id"];
    // sparse: only the sent member changes
    Json updated = store.save(kind("Customer"), {{"Id", id}, {"SyncToken", "0"}, {"sparse", true}, {"Notes", "a"}});
    EXPECT_EQ(updated["SyncToken"], "1");
    EXPECT_EQ(updated["DisplayName"], "Ærøskøbing Tea");
    // a stale token is refused; a numeric current one is accepted
    EXPECT_EQ(fault_code([&] {
                  store.save(kind("Customer"), {{"Id", id}, {"SyncToken", "0"}, {"Notes", "b"}});
              }),
              "5010");
    // Leaving the token out gets the same fault as sending a stale one. Neither refused write
    // moved the token, which is why the next save still goes through with 1.
    EXPECT_EQ(fault_code([&] { store.save(kind("Customer"), {{"Id", id}, {"Notes", "b"}}); }), "5010");
    updated = store.save(kind("Customer"), {{"Id", id}, {"SyncToken", 1}, {"sparse", true}, {"Notes", "b"}});
    EXPECT_EQ(updated["SyncToken"], "2");
    // a no-op keeps the token
    updated = store.save(kind("Customer"), {{"Id", id}, {"SyncToken", "2"}, {"sparse", true}, {"Notes", "b"}});
    EXPECT_EQ(updated["SyncToken"], "2");
    // a full update clears what it omits
    updated = store.save(kind("Customer"), {{"Id", id}, {"SyncToken", "2"}, {"DisplayName", "Ærøskøbing Tea"}});
    // This write did change the record, so the token went from 2 to 3, which the inactivation
    // below has to send.
    EXPECT_FALSE(updated.contains("Notes"));
    // inactivation renames, and the name is free again
    updated = store.save(kind("Customer"), {{"Id", id}, {"SyncToken", "3"}, {"sparse", true}, {"Active", false}});
    EXPECT_EQ(updated["DisplayName"], "Ærøskøbing Tea (deleted)");
    // Without the rename this create would clash with the inactive customer and be refused as a
    // duplicate name, fault 6240. It is a new record and therefore starts at token "0".
    EXPECT_EQ(store.save(kind("Customer"), {{"DisplayName", "Ærøskøbing Tea"}})["SyncToken"], "0");
}

// Every list kind the service renames on inactivation gets "(deleted)" and its name back on
// activation, FullyQualifiedName with it.
TEST_F(StoreTest, InactivationRenamesEveryListKindAndActivationUndoesIt) {
    // Each row names a seed record and the member that carries its name, since people and
    // companies use DisplayName while accounts and items use Name. The records must be active and
    // free to be made inactive; a customer with an open balance, for one, would be refused with
    // 6220.
    struct Case {
        const char* kind;
        const char* id;
        const char* name_member;
    } cases[] = {{"Customer", "1", "DisplayName"},
                 {"Vendor", "1", "DisplayName"},
                 {"Employee", "1", "DisplayName"},
                 {"Account", "21", "Name"},
                 {"Item", "1", "Name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Held by value, so it still shows the record as it was after the two writes below.
        const Json before = store.read(kind(c.kind), c.id);
        const std::string name = before[c.name_member];
        Json off = store.save(kind(c.kind),
                              {{"Id", c.id}, {"SyncToken", before["SyncToken"]}, {"sparse", true}, {"Active", false}});
        EXPECT_EQ(off[c.name_member], name + " (deleted)");
        // Not every kind has this member. The expected text is built from the plain name, which
        // holds for a record whose full name is just its name.
        if (before.contains("FullyQualifiedName")) {
            EXPECT_EQ(off["FullyQualifiedName"], name + " (deleted)");
        }
        // Takes the token from off, because the inactivation bumped it and the one in before is
        // now stale.
        Json on = store.save(kind(c.kind),
                             {{"Id", c.id}, {"SyncToken", off["SyncToken"]}, {"sparse", true}, {"Active", true}});
        EXPECT_EQ(on[c.name_member], name);
        if (before.contains("FullyQualifiedName")) {
            EXPECT_EQ(on["FullyQualifiedName"], before["FullyQualifiedName"]);
        }
    }
}

TEST_F(StoreTest, WritesAreRefusedWithTheServiceFaults) {
    const auto& invoice = kind("Invoice");
    // The smallest line the store accepts: an amount and an item, with no quantity or price to
    // check the amount against. The cases below reuse it so that the rest of the body decides the
    // fault.
    const Json line = {{"Amount", 10},
                       {"DetailType", "SalesItemLineDetail"},
                       {"SalesItemLineDetail", {{"ItemRef", {{"value", "1"}}}}}};
    // No CustomerRef. The next case is the reverse, a customer but no Line, and gets the general
    // code for a missing required member.
    EXPECT_EQ(fault_code([&] { store.save(invoice, {{"Line", {line}}}); }), "6560");
    EXPECT_EQ(fault_code([&] { store.save(invoice, {{"CustomerRef", {{"value", "1"}}}}); }), "2020");
    EXPECT_EQ(fault_code([&] {
                  store.save(invoice, {{"CustomerRef", {{"value", "999"}}}, {"Line", {line}}});
              }),
              "2500");
    // Unlike 999 above, which gives 2500, customer 5 gives 610, the fault whose text speaks of
    // something made inactive or deleted. The two kinds of bad reference must stay apart.
    EXPECT_EQ(fault_code([&] { store.save(invoice, {{"CustomerRef", {{"value", "5"}}}, {"Line", {line}}}); }), "610");
    // The record is wrapped in its kind's name, as it is in the service's answers. A request body
    // takes the members directly, so "Invoice" counts as an unknown member.
    EXPECT_EQ(fault_code([&] { store.save(invoice, {{"Invoice", Json::object()}}); }), "2010");
    // With both quantity and price present the amount must be their product. Here 2 x 50 is 100
    // but Amount still says 10, hence 6070.
    Json bad = line;
    bad["SalesItemLineDetail"]["Qty"] = 2;
    bad["SalesItemLineDetail"]["UnitPrice"] = 50;
    EXPECT_EQ(fault_code([&] { store.save(invoice, {{"CustomerRef", {{"value", "1"}}}, {"Line", {bad}}}); }), "6070");
    EXPECT_EQ(fault_code([&] { store.save(kind("Customer"), {{"DisplayName", "AMY'S BIRD SANCTUARY"}}); }), "6240");
    // Customers cannot be deleted, only made inactive, so a current token does not help.
    EXPECT_EQ(fault_code([&] { store.remove(kind("Customer"), {{"Id", "1"}, {"SyncToken", "0"}}); }), "500");
    // A delete needs a SyncToken; without one it is refused as a missing required member, not as a
    // stale object.
    EXPECT_EQ(fault_code([&] { store.remove(invoice, {{"Id", "2"}}); }), "2020");
    // Reading an unknown id gives 610, while the same id used as a reference inside an invoice
    // gave 2500.
    EXPECT_EQ(fault_code([&] { store.read(invoice, "999"); }), "610");
    // a customer with an open balance cannot be made inactive
    EXPECT_EQ(fault_code([&] {
                  store.save(kind("Customer"), {{"Id", "2"}, {"SyncToken", "0"}, {"sparse", true}, {"Active", false}});
              }),
              "6220");
    // Debits of 5 against credits of 4 leave the entry out of balance by 1, which is the only
    // thing this case is meant to trip.
    const Json je = {
        {"Line",
         {{{"Amount", 5}, {"JournalEntryLineDetail", {{"PostingType", "Debit"}, {"AccountRef", {{"value", "1"}}}}}},
          {{"Amount", 4}, {"JournalEntryLineDetail", {{"PostingType", "Credit"}, {"AccountRef", {{"value", "2"}}}}}}}}};
    EXPECT_EQ(fault_code([&] { store.save(kind("JournalEntry"), je); }), "2300");
}

TEST_F(StoreTest, PaymentsVoidsAndDeletesMoveInvoiceBalances) {
    const auto& invoice = kind("Invoice");
    // The line has no Amount, so the store has to work it out: 2 x 50 gives the TotalAmt of 100
    // checked below.
    const Json created = store.save(
        invoice, {{"CustomerRef", {{"value", "8"}}},
                  {"Line",
                   {{{"DetailType", "SalesItemLineDetail"},
                     {"SalesItemLineDetail", {{"ItemRef", {{"value", "3"}}}, {"Qty", 2}, {"UnitPrice", 50}}}}}}});
    const std::string id = created["Id"];
    EXPECT_EQ(created["TotalAmt"], 100.0);
    // The store appends a subtotal line of its own after the lines that were sent.
    EXPECT_EQ(created["Line"].back()["DetailType"], "SubTotalLineDetail");
    // Read after the invoice was saved, so it already contains the 100. The payment alone must
    // then lower it by 30.
    const double customer_before = number_of(store.read(kind("Customer"), "8")["Balance"]);

    // The payment is tied to the invoice by the LinkedTxn of its line. That link is what makes 30
    // come off the invoice, 100 - 30 = 70, as well as off the customer.
    const Json payment = store.save(
        kind("Payment"), {{"CustomerRef", {{"value", "8"}}},
                          {"TotalAmt", 30},
                          {"Line", {{{"Amount", 30}, {"LinkedTxn", {{{"TxnId", id}, {"TxnType", "Invoice"}}}}}}}});
    Json after = store.read(invoice, id);
    EXPECT_EQ(after["Balance"], 70.0);
    EXPECT_EQ(after["SyncToken"], "1"); // applying a payment changes the invoice
    EXPECT_EQ(number_of(store.read(kind("Customer"), "8")["Balance"]), customer_before - 30);

    // voiding the payment gives the invoice its balance back
    const Json voided =
        store.void_record(kind("Payment"), {{"Id", payment["Id"]}, {"SyncToken", "0"}, {"sparse", true}});
    EXPECT_EQ(voided["PrivateNote"], "Voided");
    EXPECT_EQ(voided["TotalAmt"], 0);
    // Read again from the store: voiding the payment must change the stored invoice, not just the
    // payment record that is returned.
    EXPECT_EQ(store.read(invoice, id)["Balance"], 100.0);

    // invoice void: amounts zeroed, note prefixed, token bumped
    store.save(
        invoice,
        {{"Id", id}, {"SyncToken", store.read(invoice, id)["SyncToken"]}, {"sparse", true}, {"PrivateNote", "rush"}});
    // The token is read back and not written as a literal, because the payment, its void and the
    // note have each touched the invoice since it was created.
    const Json v = store.void_record(invoice, {{"Id", id}, {"SyncToken", store.read(invoice, id)["SyncToken"]}});
    EXPECT_EQ(v["PrivateNote"], "Voided - rush");
    EXPECT_EQ(v["Balance"], 0);
    EXPECT_EQ(v["Line"][0]["Amount"], 0);
    EXPECT_EQ(fault_code([&] { store.void_record(invoice, {{"Id", id}}); }), "6000");
    // For a JournalEntry, void_record answers null and throws nothing, so a caller has to check
    // for null before using the result.
    EXPECT_TRUE(store.void_record(kind("JournalEntry"), {{"Id", "23"}, {"SyncToken", "0"}}).is_null());

    // delete: a stub answer, then the record is gone for reads and writes
    EXPECT_EQ(store.remove(invoice, {{"Id", id}, {"SyncToken", "0"}}).dump(),
              R"({"status":"Deleted","domain":"QBO","Id":")" + id + R"("})");
    // The delete above went through with token "0" although the payment had already moved the
    // invoice to "1". remove thus insists that a token is present but, unlike save, does not
    // refuse an old one.
    EXPECT_EQ(fault_code([&] { store.read(invoice, id); }), "610");
    EXPECT_EQ(fault_code([&] { store.remove(invoice, {{"Id", id}, {"SyncToken", "0"}}); }), "610");
}

// Builds the parameter map that build_report takes, under the two names it reads the report period
// from.
std::map<std::string, std::string> period(const char* start, const char* end) {
    return {{"start_date", start}, {"end_date", end}};
}

// The value of the Summary of the row whose group is g, searching nested rows.
std::string summary_of(const Json& rows, const std::string& g) {
    // Searches depth first in document order, and the first match wins. A Rows object without a
    // Row member counts as having no rows, so reports without data can be searched too.
    for (const Json& row : rows.value("Row", Json::array())) {
        // Takes the last cell, which is the only amount in a plain report and the Total column
        // when the report is split by month.
        if (row.value("group", "") == g) return row["Summary"]["ColData"].back()["value"];
        if (row.contains("Rows")) {
            const std::string inner = summary_of(row["Rows"], g);
            // An empty inner result does not end the search; the loop goes on with the next
            // sibling row.
            if (!inner.empty()) return inner;
        }
    }
    return "";
}

TEST_F(StoreTest, ReportsAreComputedFromTheCompanyData) {
    const Json pl = build_report(store, "ProfitAndLoss", period("2026-01-01", "2026-12-31"));
    EXPECT_EQ(pl["Header"]["ReportName"], "ProfitAndLoss");
    EXPECT_EQ(pl["Header"]["StartPeriod"], "2026-01-01");
    // Report cells are text, so amounts are converted before any arithmetic. stod throws if the
    // group was not found, which fails the test.
    const double income = std::stod(summary_of(pl["Rows"], "Income"));
    const double net = std::stod(summary_of(pl["Rows"], "NetIncome"));
    EXPECT_GT(income, 0);

    const Json bs = build_report(store, "BalanceSheet", period("2026-01-01", "2026-12-31"));
    EXPECT_EQ(summary_of(bs["Rows"], "TotalAssets"), summary_of(bs["Rows"], "TotalLiabilitiesAndEquity"));
    // Needed beside the line above: if both groups were missing, the two sides would still be
    // equal and that check would pass.
    EXPECT_FALSE(summary_of(bs["Rows"], "TotalAssets").empty());

    // A new invoice raises income, net income and receivables by its amount.
    store.save(kind("Invoice"), {{"CustomerRef", {{"value", "3"}}},
                                 {"TxnDate", "2026-06-01"},
                                 {"Line",
                                  {{{"Amount", 123.45},
                                    {"DetailType", "SalesItemLineDetail"},
                                    {"SalesItemLineDetail", {{"ItemRef", {{"value", "1"}}}}}}}}});
    const Json pl2 = build_report(store, "ProfitAndLoss", period("2026-01-01", "2026-12-31"));
    // Subtracting two doubles may miss 123.45 by a tiny amount, so the difference goes through
    // cents before it is compared.
    EXPECT_DOUBLE_EQ(cents(std::stod(summary_of(pl2["Rows"], "Income")) - income), 123.45);
    EXPECT_DOUBLE_EQ(cents(std::stod(summary_of(pl2["Rows"], "NetIncome")) - net), 123.45);
    const Json ar = build_report(store, "AgedReceivables", {{"end_date", "2026-12-31"}});
    double customers = 0;
    // The aged total is checked against a second source: the sum of the balances kept on the
    // customers must equal what the report finds in the open transactions.
    for (const Json* c : store.records(kind("Customer")))
        customers += number_of((*c)["Balance"]);
    EXPECT_EQ(summary_of(ar["Rows"], "GrandTotal"), money(customers));

    // Every endpoint name answers a document of the service's shape with text cells only.
    std::function<void(const Json&)> texts = [&](const Json& v) {
        // Walks the whole tree and checks each member called "value" at any depth. texts is a
        // std::function and not auto because the lambda calls itself through the captured
        // variable.
        if (v.is_object()) {
            if (v.contains("value")) {
                EXPECT_TRUE(v["value"].is_string());
            }
            for (const auto& [k, x] : v.items())
                texts(x);
        } else if (v.is_array()) {
            for (const Json& x : v)
                texts(x);
        }
    };
    for (const std::string& name : report_names()) {
        SCOPED_TRACE(name);
        const Json doc = build_report(store, name, period("2025-01-01", "2026-12-31"));
        EXPECT_EQ(doc["Header"]["ReportName"], name);
        EXPECT_FALSE(doc["Columns"]["Column"].empty());
        EXPECT_TRUE(doc["Rows"].contains("Row")) << "no data in the sample company";
        texts(doc["Rows"]);
    }
    // Adding or dropping a report must change this number as well.
    EXPECT_EQ(report_names().size(), 23u);
    // None of these may be answered as if it were a near match; the last one shows that the lookup
    // depends on letter case.
    for (const char* wrong :
         {"InventoryValuation", "AccountListDetail", "GeneralLedgerDetail", "Cashflow", "profitandloss"})
        EXPECT_EQ(fault_code([&] { build_report(store, wrong, {}); }), "5020") << wrong;
    // The text has the right form for a date, but February has no 30th day. The check must go by
    // the calendar and not just the pattern.
    EXPECT_EQ(fault_code([&] { build_report(store, "ProfitAndLoss", period("2026-02-30", "2026-12-31")); }), "2010");
    // No transactions fall in 1999. The report is still answered, and its last header option flags
    // that there is no data.
    const Json empty = build_report(store, "ProfitAndLoss", period("1999-01-01", "1999-12-31"));
    EXPECT_EQ(empty["Header"]["Option"].back()["Value"], "true");
}

TEST_F(StoreTest, ProfitAndLossHonoursTheBasisAndMonthColumnsAndIgnoresUnknownParameters) {
    // Builds the report from the store's current state on each call, so calls before and after a
    // write can be compared. insert keeps keys that already exist, so extra can add parameters but
    // not replace the 2026 period.
    auto with = [&](std::map<std::string, std::string> extra) {
        auto params = period("2026-01-01", "2026-12-31");
        params.insert(extra.begin(), extra.end());
        return build_report(store, "ProfitAndLoss", params);
    };
    // Parameters the service takes but the sandbox does not model change nothing, but that the
    // header echoes a filter as it was sent.
    Json accrual = with({{"sort_order", "descend"}, {"customer", "12"}});
    Json plain = with({});
    EXPECT_EQ(accrual["Header"]["Customer"], "12");
    // The echoed filter and the build time are the only differences allowed between the two
    // reports. Both are removed so that the rest can be compared as one dump.
    accrual["Header"].erase("Customer");
    accrual["Header"].erase("Time");
    plain["Header"].erase("Time");
    EXPECT_EQ(accrual.dump(), plain.dump());
    EXPECT_EQ(accrual["Header"]["ReportBasis"], "Accrual");
    // One column for the labels and one for the amounts.
    EXPECT_EQ(accrual["Columns"]["Column"].size(), 2u);

    // A new unpaid invoice counts on the accrual basis only.
    const double accrual_income = std::stod(summary_of(accrual["Rows"], "Income"));
    // Taken before the invoice is saved, to serve as the baseline for the cash report afterwards.
    const double cash_income = std::stod(summary_of(with({{"accounting_method", "Cash"}})["Rows"], "Income"));
    store.save(kind("Invoice"), {{"CustomerRef", {{"value", "3"}}},
                                 {"TxnDate", "2026-03-10"},
                                 {"Line",
                                  {{{"Amount", 200.0},
                                    {"DetailType", "SalesItemLineDetail"},
                                    {"SalesItemLineDetail", {{"ItemRef", {{"value", "1"}}}}}}}}});
    const Json cash = with({{"accounting_method", "Cash"}});
    EXPECT_EQ(cash["Header"]["ReportBasis"], "Cash");
    // No payment is linked to the new invoice, so cash income must not move, while the accrual
    // figure on the next line rises by the full 200.
    EXPECT_DOUBLE_EQ(std::stod(summary_of(cash["Rows"], "Income")), cash_income);
    EXPECT_DOUBLE_EQ(cents(std::stod(summary_of(with({})["Rows"], "Income")) - accrual_income), 200.0);

    // By month: one column per month of the period and the total; the months add up to it.
    const Json months = with({{"summarize_column_by", "Month"}});
    EXPECT_EQ(months["Header"]["SummarizeColumnsBy"], "Month");
    const Json& columns = months["Columns"]["Column"];
    // One label column, twelve months and the total make 14. This is fatal because the columns are
    // indexed up to 13 below.
    ASSERT_EQ(columns.size(), 14u);
    EXPECT_EQ(columns[1]["ColTitle"], "Jan 2026");
    EXPECT_EQ(columns[3]["ColTitle"], "Mar 2026");
    EXPECT_EQ(columns[13]["ColTitle"], "Total");
    for (const Json& row : months["Rows"]["Row"]) {
        const Json& cells = row["Summary"]["ColData"];
        ASSERT_EQ(cells.size(), 14u);
        double sum = 0;
        // Cell 0 is the label and cell 13 the total, so 1 to 12 are the months. The check covers
        // the computed rows such as NetIncome too, which must add up across the year like the
        // sections.
        for (std::size_t k = 1; k < 13; ++k)
            sum += std::stod(cells[k]["value"].get<std::string>());
        EXPECT_DOUBLE_EQ(cents(sum), std::stod(cells[13]["value"].get<std::string>())) << row.dump();
    }
}

TEST_F(StoreTest, PdfShowsTheTransactionAsUncompressedText) {
    // The text operators can be searched for in the raw bytes only while the page streams stay
    // uncompressed; turning compression on would break the checks below.
    const std::string pdf = render_pdf(store, kind("Invoice"), store.read(kind("Invoice"), "2"));
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
    // libharu writes text outside ASCII as octal escapes of its WinAnsi bytes
    for (const char* text : {"(INVOICE) Tj", "(No. 1002) Tj", "(Date 2026-03-02) Tj", "(Bj\\366rk Blumen GmbH) Tj",
                             "(370.00) Tj", "(Total) Tj"})
        EXPECT_NE(pdf.find(text), std::string::npos) << text;
    // é becomes the single byte E9 and the en dash 96. Omega has no place in WinAnsi and is
    // replaced by a question mark, so the text keeps its length in characters.
    EXPECT_EQ(to_win_ansi("Café – Ωmega"), "Caf\xE9 \x96 ?mega");
}

TEST(Tokens, RefreshRotatesCodesWorkOnceAndRevocationHolds) {
    TokenStore tokens;
    const IssuedTokens first = tokens.issue("42");
    // Filled in by check_access with the company the token was issued for.
    std::string realm;
    EXPECT_EQ(tokens.check_access(first.access_token, realm), AccessCheck::Valid);
    EXPECT_EQ(realm, "42");
    EXPECT_EQ(first.refresh_token.size(), 50u);

    IssuedTokens second;
    ASSERT_TRUE(tokens.refresh(first.refresh_token, second));
    EXPECT_NE(second.refresh_token, first.refresh_token);
    // A refresh replaces the refresh token but leaves the earlier access token working, so both
    // access tokens are good at this point.
    EXPECT_EQ(tokens.check_access(first.access_token, realm), AccessCheck::Valid); // still until it expires
    EXPECT_EQ(tokens.expire_access(first.access_token), 1);
    EXPECT_EQ(tokens.check_access(first.access_token, realm), AccessCheck::Expired);
    // A token that was never issued is told apart from one that has run out.
    EXPECT_EQ(tokens.check_access("nonsense", realm), AccessCheck::Unknown);

    EXPECT_EQ(tokens.revoke_refresh(second.refresh_token), 1);
    IssuedTokens third;
    // The refresh token revoked here is the newest one, so the refusal comes from the revocation
    // and not from rotation.
    EXPECT_FALSE(tokens.refresh(second.refresh_token, third));
    EXPECT_FALSE(tokens.refresh("AB11unknown", third));

    const std::string code = tokens.create_code("42", "client", "http://x/cb");
    // The redirect address must match the one the code was created with. The failed attempt does
    // not use the code up, since the correct exchange right after it succeeds.
    EXPECT_FALSE(tokens.exchange_code(code, "client", "http://x/other", third));
    ASSERT_TRUE(tokens.exchange_code(code, "client", "http://x/cb", third));
    IssuedTokens again;
    EXPECT_FALSE(tokens.exchange_code(code, "client", "http://x/cb", again));
    // the second exchange poisons what the first one issued
    EXPECT_EQ(tokens.check_access(third.access_token, realm), AccessCheck::Expired);
    // Both halves of the pair are dead: the access token reads as expired and the refresh token no
    // longer buys a new pair.
    EXPECT_FALSE(tokens.refresh(third.refresh_token, again));
}

} // namespace
} // namespace sandbox
