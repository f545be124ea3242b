/*
 * Builds accounting reports as JSON documents from the postings and records of a store.
 * build_report picks a builder by name, fills a Context with the period, parameters, accounts and
 * postings, indexes the postings and only then hands the Context over as const. Balance reports
 * start from ledger, which folds postings into debit balances as of a date; customer, vendor and
 * sales reports read transaction records through open_items and sales_lines. Postings carry signed
 * debits, and natural_sign turns them into the sign a reader expects for the account. Builders
 * assemble cell, data_row and section values, and document adds the header and columns. Pointers
 * to accounts and transactions lead into the store, which must stay unchanged while a report is
 * built.
 */
#include "reports.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace sandbox {

namespace {

// ---- building blocks of a report document ------------------------------------------------

Json column(const std::string& title, const std::string& type, const std::string& key) {
    // The key can be given for every report, since document() removes the MetaData again where a
    // report does not send it.
    return Json {
        {"ColTitle", title}, {"ColType", type}, {"MetaData", Json::array({{{"Name", "ColKey"}, {"Value", key}}})}};
}

// An empty id means the cell names no record, so the member is left out rather than sent as an
// empty string.
Json cell(const std::string& value, const std::string& id = "") {
    Json c = {{"value", value}};
    if (!id.empty()) c["id"] = id;
    return c;
}

// The cells must be an array with one entry per column of the report; nothing here checks the
// count.
Json data_row(Json cells) { return Json {{"ColData", std::move(cells)}, {"type", "Data"}}; }

// Header, rows and summary are each optional: callers pass nullptr, which becomes a null Json, to
// leave a part out. An empty rows array also yields no Rows member, which is how the skeletons and
// the computed lines such as Gross Profit are made.
Json section(const Json& header, const Json& rows, const Json& summary, const std::string& group = "") {
    Json s = Json::object();
    if (!header.is_null()) s["Header"] = {{"ColData", header}};
    if (!rows.is_null() && !rows.empty()) s["Rows"] = {{"Row", rows}};
    if (!summary.is_null()) s["Summary"] = {{"ColData", summary}};
    s["type"] = "Section";
    if (!group.empty()) s["group"] = group;
    return s;
}

// A row of cells: a first text cell and then texts.
Json cells(const std::string& first, const std::vector<std::string>& rest, const std::string& id = "") {
    // The id belongs to the first cell, the one that names the account, party or item; the cells
    // after it carry plain text.
    Json c = Json::array({cell(first, id)});
    for (const auto& r : rest)
        c.push_back(cell(r));
    return c;
}

// The test goes through cents() and not against the raw double, so that a tiny remainder of
// floating-point sums shows as blank and not as a zero amount.
std::string money_or_blank(double v) { return cents(v) == 0 ? "" : money(v); }

// What a builder gets to work with. It refers to the store and holds pointers to its account
// records, so it must not outlive the store. The two indexes hold positions in postings, so
// postings must not be sorted, grown or cut after index_postings has run.
struct Context {
    const Store& store;
    std::string name;
    std::string start, end;
    bool macro = false;
    std::map<std::string, std::string> params;
    std::vector<Posting> postings;
    std::map<std::string, const Json*> accounts; // by id
    // Positions in postings, ascending: by account, and by transaction (type and id).
    std::map<std::string, std::vector<std::size_t>> by_account;
    // The type is part of the key because an id alone could belong to transactions of different
    // types.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> by_txn;
};

// Must run once, after postings is filled: a second run would append every position again and
// double the rows of posting_rows. Walking i upwards is what keeps each list ascending.
void index_postings(Context& ctx) {
    for (std::size_t i = 0; i < ctx.postings.size(); ++i) {
        const Posting& p = ctx.postings[i];
        ctx.by_account[p.account_id].push_back(i);
        ctx.by_txn[{p.txn_type, p.txn_id}].push_back(i);
    }
}

// The caller's extra options come first and NoReportData is added last. The builders pass things
// like the accounting standard or the ageing date this way.
Json header(const Context& ctx, bool no_data, Json extra_options = Json::array()) {
    Json h = Json::object();
    h["Time"] = iso_time(now_seconds());
    h["ReportName"] = ctx.name;
    // The macro is named when the request had neither a start nor an end date; build_report
    // decides this before it fills in the defaults.
    if (ctx.macro) h["DateMacro"] = "this calendar year-to-date";
    // The comparison is exact: "Cash" gives Cash, while a missing parameter or another spelling
    // such as "cash" gives Accrual.
    h["ReportBasis"] =
        ctx.params.count("accounting_method") && ctx.params.at("accounting_method") == "Cash" ? "Cash" : "Accrual";
    h["StartPeriod"] = ctx.start;
    h["EndPeriod"] = ctx.end;
    // profit_and_loss replaces this value with "Month" afterwards when it was asked for monthly
    // columns.
    if (ctx.name != "GeneralLedger") h["SummarizeColumnsBy"] = "Total";
    h["Currency"] = "USD";
    // The header echoes the filters that were sent, as given ("Customer": "1").
    static const std::pair<const char*, const char*> FILTERS[] = {
        {"customer", "Customer"}, {"vendor", "Vendor"}, {"employee", "Employee"},
        {"item", "Item"},         {"class", "Class"},   {"department", "Department"}};
    for (const auto& [param, member] : FILTERS)
        if (auto it = ctx.params.find(param); it != ctx.params.end()) h[member] = it->second;
    Json options = std::move(extra_options);
    options.push_back({{"Name", "NoReportData"}, {"Value", no_data ? "true" : "false"}});
    h["Option"] = options;
    return h;
}

// The document of a report. Only ProfitAndLoss gives its columns MetaData (their ColKey).
// Without data, ProfitAndLoss and BalanceSheet keep the skeleton of their sections, headers
// and empty summaries without inner rows; the other reports answer "Rows": {}.
Json document(const Context& ctx, Json columns, const Json& rows, Json extra_options = Json::array(),
              const Json& skeleton = Json()) {
    // Empty rows are the sole sign of no data. A builder that makes summary lines even without
    // data, such as profit_and_loss or balance_sheet, must therefore pass an empty array on
    // purpose to get its skeleton.
    const bool no_data = rows.empty();
    // The columns came in by value, so erasing here leaves shared constants such as TWO_COLUMNS
    // and DETAIL_COLUMNS untouched.
    if (ctx.name != "ProfitAndLoss")
        for (Json& c : columns)
            c.erase("MetaData");
    // Three cases: no rows but a skeleton gives the skeleton, no rows and no skeleton gives an
    // empty object, and otherwise the rows are sent.
    Json body = no_data && !skeleton.is_null() ? Json {{"Row", skeleton}}
                : no_data                      ? Json::object()
                                               : Json {{"Row", rows}};
    return Json {{"Header", header(ctx, no_data, std::move(extra_options))},
                 {"Columns", {{"Column", std::move(columns)}}},
                 {"Rows", std::move(body)}};
}

// ---- the ledger ------------------------------------------------------------------------

bool is_pl(const Json& account) {
    // An account without a Classification counts as a balance-sheet account, and so its balance
    // runs from the beginning instead of from the start of the year.
    const std::string c = account.value("Classification", "");
    return c == "Revenue" || c == "Expense";
}

// The fiscal year is the calendar year: "2024-05-17" gives "2024-01-01". The date must start with
// a four-digit year.
std::string fiscal_year_start(const std::string& date) { return date.substr(0, 4) + "-01-01"; }

// Debit balances of every account as of `end`: balance-sheet accounts from the beginning,
// income and expense accounts from `pl_start`; earlier income and expenses go to retained
// earnings and the opening balances are offset in opening balance equity, so that the
// debits of all accounts add up to zero.
std::map<std::string, double> ledger(const Context& ctx, const std::string& pl_start, const std::string& end) {
    // Example with pl_start 2024-01-01 and end 2024-03-31: an income posting of debit -100 dated
    // 2023-12-30 goes to retained, one dated 2024-02-01 stays on its income account, and one dated
    // 2024-04-02 is ignored.
    std::map<std::string, double> debit;
    double retained = 0, plug = 0;
    for (const Posting& p : ctx.postings) {
        // Dates are compared as text, which gives calendar order because they are written year
        // first with fixed widths.
        if (p.date > end) continue;
        auto acc = ctx.accounts.find(p.account_id);
        // A posting to an account that is not among the records is dropped, so it takes no part in
        // the zero sum.
        if (acc == ctx.accounts.end()) continue;
        if (is_pl(*acc->second) && p.date < pl_start)
            retained += p.debit;
        else
            debit[p.account_id] += p.debit;
    }
    std::string obe, re;
    // Accounts come in the text order of their ids, and the first one found of each special
    // subtype receives the offset; further ones are ordinary accounts.
    for (const auto& [id, a] : ctx.accounts) {
        if (!is_pl(*a)) {
            // OpeningBalance is in the account's natural sign and is turned into a debit here. It
            // has no date, so it counts whatever the end date is. With a natural sign of 1, an
            // opening of 500 adds 500 to the account and 500 to plug, and the equity account then
            // takes -500.
            const double opening = number_of(a->value("OpeningBalance", Json(0)));
            const double d = ctx.store.natural_sign(*a) * opening;
            debit[id] += d;
            plug += d;
        }
        if (a->value("AccountSubType", "") == "OpeningBalanceEquity" && obe.empty()) obe = id;
        if (a->value("AccountSubType", "") == "RetainedEarnings" && re.empty()) re = id;
    }
    // The zero sum depends on both special accounts existing: without one of them its offset has
    // nowhere to go. An OpeningBalance on the opening equity account itself cancels out here,
    // since it was added to both the account and plug.
    if (!obe.empty()) debit[obe] -= plug;
    if (!re.empty()) debit[re] += retained;
    return debit;
}

std::string account_name(const Json& a) { return a.value("Name", ""); }

std::vector<const Json*> children_of(const Context& ctx, const std::string& parent_id,
                                     const std::function<bool(const Json&)>& filter) {
    // A missing ParentRef reads as "", so asking for the children of "" gives the top-level
    // accounts. Since callers walk down from there, a sub-account is reached only when its
    // ancestors pass the filter too.
    std::vector<const Json*> out;
    for (const auto& [id, a] : ctx.accounts) {
        const std::string parent = a->contains("ParentRef") ? (*a)["ParentRef"].value("value", "") : "";
        if (parent == parent_id && filter(*a)) out.push_back(a);
    }
    // The map delivers accounts by id; readers expect them by name among their siblings.
    std::sort(out.begin(), out.end(), [](const Json* x, const Json* y) { return account_name(*x) < account_name(*y); });
    return out;
}

// Rows of an account tree; amounts are natural balances. Returns the total in `total`.
Json account_rows(const Context& ctx, const std::string& parent_id, const std::map<std::string, double>& natural,
                  const std::function<bool(const Json&)>& filter, double& total) {
    // Depth first: the rows and total of the children are needed before it is known whether this
    // account is a plain row or a section. The recursion ends at accounts without matching
    // children and relies on the parent links having no cycle.
    Json rows = Json::array();
    total = 0;
    for (const Json* a : children_of(ctx, parent_id, filter)) {
        const std::string id = (*a)["Id"];
        const double own = natural.count(id) ? natural.at(id) : 0;
        double sub = 0;
        Json child_rows = account_rows(ctx, id, natural, filter, sub);
        // No child rows also means that sub is still 0, because a skipped account adds nothing to
        // the total. So children that are all zero make their parent look like a plain account.
        if (child_rows.empty()) {
            if (cents(own) == 0) continue;
            rows.push_back(data_row(cells(account_name(*a), {money(own)}, id)));
        } else {
            rows.push_back(section(cells(account_name(*a), {cents(own) == 0 ? "" : money(own)}, id), child_rows,
                                   cells("Total " + account_name(*a), {money(own + sub)})));
        }
        total += own + sub;
    }
    return rows;
}

// Turns ledger's debits into the amounts shown to a reader: an account whose natural sign is -1
// and whose debit is -300 shows as 300.
std::map<std::string, double> natural_of(const Context& ctx, const std::map<std::string, double>& debit) {
    std::map<std::string, double> natural;
    for (const auto& [id, d] : debit)
        if (ctx.accounts.count(id)) natural[id] = ctx.store.natural_sign(*ctx.accounts.at(id)) * d;
    return natural;
}

// The set is captured by value, because the returned function outlives the argument it was made
// from.
std::function<bool(const Json&)> of_type(std::set<std::string> types) {
    return [types](const Json& a) { return types.count(a.value("AccountType", "")) > 0; };
}

const Json TWO_COLUMNS = Json::array({column("", "Account", "account"), column("Total", "Money", "total")});

// ---- ProfitAndLoss ------------------------------------------------------------------------

// Rows of an account tree with one amount per column (the months and a total, or the total
// alone); a row is left out when all its amounts are zero. Adds the tree's amounts to totals.
Json account_rows_by_column(const Context& ctx, const std::string& parent_id,
                            const std::map<std::string, std::vector<double>>& natural,
                            const std::function<bool(const Json&)>& filter, std::vector<double>& totals) {
    // The caller sets the number of columns by the size of totals, and each vector in natural must
    // have that same width, since the loops index them without a check. Unlike account_rows, this
    // function adds to totals and does not reset them, so callers start from zeros.
    const std::size_t width = totals.size();
    // With blank_zero, amounts that come to zero are left empty; otherwise they are printed like
    // the rest.
    const auto texts = [](const std::vector<double>& values, bool blank_zero) {
        std::vector<std::string> out;
        for (double v : values)
            out.push_back(blank_zero && cents(v) == 0 ? "" : money(v));
        return out;
    };
    const auto all_zero = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return cents(v) == 0; });
    };
    Json rows = Json::array();
    for (const Json* a : children_of(ctx, parent_id, filter)) {
        const std::string id = (*a)["Id"];
        const std::vector<double> own = natural.count(id) ? natural.at(id) : std::vector<double>(width, 0.0);
        std::vector<double> sub(width, 0.0);
        Json child_rows = account_rows_by_column(ctx, id, natural, filter, sub);
        std::vector<double> both(width);
        for (std::size_t k = 0; k < width; ++k)
            both[k] = own[k] + sub[k];
        if (child_rows.empty()) {
            // The row is judged as a whole: an account with 0 in January and 40 in February stays
            // and prints both amounts. One that is zero in all columns is skipped before it
            // reaches totals.
            if (all_zero(own)) continue;
            rows.push_back(data_row(cells(account_name(*a), texts(own, false), id)));
        } else {
            // A parent's own cells are blanked only when all of them are zero. As soon as one
            // month has an amount, the zero months are printed as well, so the header line has no
            // gaps.
            rows.push_back(section(cells(account_name(*a), texts(own, all_zero(own)), id), child_rows,
                                   cells("Total " + account_name(*a), texts(both, false))));
        }
        for (std::size_t k = 0; k < width; ++k)
            totals[k] += both[k];
    }
    return rows;
}

// The share of a posting that counts on the cash basis: for a sale or purchase on account
// (invoice, bill and their credits) the part already paid, applied on the transaction's own
// date; every other posting moves cash and counts whole.
double cash_share(const Context& ctx, const Posting& p) {
    // Maps the label a posting carries to the store's entity name; the two differ for the credits,
    // as in "Credit Memo" and "CreditMemo".
    static const std::map<std::string, std::string> ON_ACCOUNT = {
        {"Invoice", "Invoice"}, {"Bill", "Bill"}, {"Credit Memo", "CreditMemo"}, {"Vendor Credit", "VendorCredit"}};
    auto kind = ON_ACCOUNT.find(p.txn_type);
    if (kind == ON_ACCOUNT.end()) return 1;
    const Json* txn = ctx.store.find(kind->second, p.txn_id);
    // When the transaction is not in the store, nothing is known about its payment and the posting
    // counts whole.
    if (!txn) return 1;
    const double total = number_of(txn->value("TotalAmt", Json(0)));
    const double balance = number_of(txn->value("Balance", Json(0)));
    // An invoice of 200 with a balance of 50 gives (200 - 50) / 200 = 0.75, so three quarters of
    // each of its postings count. A total of zero gives 0 and avoids the division, and the clamp
    // keeps a negative balance, or one above the total, within 0 and 1.
    return total == 0 ? 0 : std::clamp((total - balance) / total, 0.0, 1.0);
}

int month_number(const std::string& date) {
    // Numbers months without a break across years, so that differences count months: 2024-03 gives
    // 2024 * 12 + 3 - 1 = 24290. From that, 24290 % 12 = 2 leads back to Mar and 24290 / 12 to
    // 2024. std::stoi throws on text that is no number, so the date must be valid.
    return std::stoi(date.substr(0, 4)) * 12 + std::stoi(date.substr(5, 2)) - 1;
}

Json profit_and_loss(const Context& ctx) {
    // On the cash basis the same postings are read, each scaled by cash_share; there is no
    // separate set of cash postings.
    const bool cash = ctx.params.count("accounting_method") && ctx.params.at("accounting_method") == "Cash";
    const bool by_month = ctx.params.count("summarize_column_by") && ctx.params.at("summarize_column_by") == "Month";
    // Columns: one per month of the period and the total, or the total alone.
    Json columns = Json::array({column("", "Account", "account")});
    const int first_month = month_number(ctx.start);
    // From 2023-11 to 2024-02 this is 24289 - 24286 + 1 = 4 columns, with partial months counting
    // as full columns. The lower limit of 1 keeps a month column even when the end lies before the
    // start. Without monthly columns it is 0 and the total stands alone.
    const int months = by_month ? std::max(1, month_number(ctx.end) - first_month + 1) : 0;
    static const char* NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < months; ++m) {
        const int n = first_month + m;
        const std::string title = std::string(NAMES[n % 12]) + " " + std::to_string(n / 12);
        columns.push_back(column(title, "Money", title));
    }
    columns.push_back(column("Total", "Money", "total"));
    // One more than the months, for the total, which sits last in each vector. The leading account
    // column is not counted, because its cell is the row's title.
    const std::size_t width = static_cast<std::size_t>(months) + 1;

    std::map<std::string, std::vector<double>> natural;
    for (const Posting& p : ctx.postings) {
        // The period check also protects the month index used further down: a date within the
        // period lies between the first and last month column.
        if (p.date < ctx.start || p.date > ctx.end || !ctx.accounts.count(p.account_id)) continue;
        const Json& account = *ctx.accounts.at(p.account_id);
        if (!is_pl(account)) continue;
        // Postings are debits, so an income posting of -100 with a natural sign of -1 becomes 100.
        const double amount = ctx.store.natural_sign(account) * p.debit * (cash ? cash_share(ctx, p) : 1.0);
        // The vector of zeros is made at the first posting of an account and reused afterwards. An
        // entry therefore means that the period has a posting, even if its amounts come to zero,
        // and the no-data test below depends on that.
        auto& values = natural.try_emplace(p.account_id, width, 0.0).first->second;
        if (by_month) values[static_cast<std::size_t>(month_number(p.date) - first_month)] += amount;
        // The total is kept for both layouts; without months, width is 1 and this is the sole
        // element.
        values.back() += amount;
    }
    Json rows = Json::array();
    const auto money_texts = [](const std::vector<double>& values) {
        std::vector<std::string> out;
        for (double v : values)
            out.push_back(money(v));
        return out;
    };
    const auto blanks = std::vector<std::string>(width, "");
    // Appends a section when the account types have rows and returns the totals either way, so
    // that the computed lines can use a missing group as zeros.
    auto add_group = [&](const std::string& title, const std::string& group, const std::set<std::string>& types) {
        std::vector<double> total(width, 0.0);
        Json r = account_rows_by_column(ctx, "", natural, of_type(types), total);
        if (!r.empty())
            rows.push_back(section(cells(title, blanks), r, cells("Total " + title, money_texts(total)), group));
        return total;
    };
    // A computed line is a section with nothing but a summary. It is appended even when its
    // amounts are zero.
    auto computed = [&](const std::string& title, const std::string& group, const std::vector<double>& value) {
        rows.push_back(section(nullptr, nullptr, cells(title, money_texts(value)), group));
    };
    // Adds up whole columns with a sign for each group, so monthly and total figures are computed
    // the same way. The pointers refer to vectors that live until the function ends.
    const auto combine = [&](std::initializer_list<std::pair<double, const std::vector<double>*>> parts) {
        std::vector<double> out(width, 0.0);
        for (const auto& [sign, values] : parts)
            for (std::size_t k = 0; k < width; ++k)
                out[k] += sign * (*values)[k];
        return out;
    };
    // The order of these calls is the order of the sections in the report, since each call appends
    // to rows. With income 1000, cost 300, expenses 450, other income 20 and other expenses 5, the
    // computed lines are 700, 250, 15 and 265.
    const auto income = add_group("Income", "Income", {"Income"});
    const auto cogs = add_group("Cost of Goods Sold", "COGS", {"Cost of Goods Sold"});
    computed("Gross Profit", "GrossProfit", combine({{1, &income}, {-1, &cogs}}));
    const auto expenses = add_group("Expenses", "Expenses", {"Expense"});
    computed("Net Operating Income", "NetOperatingIncome", combine({{1, &income}, {-1, &cogs}, {-1, &expenses}}));
    const auto other_income = add_group("Other Income", "OtherIncome", {"Other Income"});
    const auto other_expenses = add_group("Other Expenses", "OtherExpenses", {"Other Expense"});
    computed("Net Other Income", "NetOtherIncome", combine({{1, &other_income}, {-1, &other_expenses}}));
    computed("Net Income", "NetIncome",
             combine({{1, &income}, {-1, &cogs}, {-1, &expenses}, {1, &other_income}, {-1, &other_expenses}}));
    Json skeleton = Json::array();
    // The computed lines have already been appended at this point, so rows must be emptied for
    // document() to see that there is no data and to use the skeleton.
    if (natural.empty()) {
        rows = Json::array();
        for (const auto& [title, group] :
             std::vector<std::pair<std::string, std::string>> {{"Income", "Income"},
                                                               {"Cost of Goods Sold", "COGS"},
                                                               {"", "GrossProfit"},
                                                               {"Expenses", "Expenses"},
                                                               {"", "NetOperatingIncome"},
                                                               {"Other Income", "OtherIncome"},
                                                               {"Other Expenses", "OtherExpenses"},
                                                               {"", "NetOtherIncome"},
                                                               {"", "NetIncome"}}) {
            // Groups listed with an empty title are the computed ones; their text goes in the
            // summary and comes from this table. A new computed group needs an entry here, because
            // at() throws on an unknown key.
            static const std::map<std::string, std::string> COMPUTED = {{"GrossProfit", "Gross Profit"},
                                                                        {"NetOperatingIncome", "Net Operating Income"},
                                                                        {"NetOtherIncome", "Net Other Income"},
                                                                        {"NetIncome", "Net Income"}};
            if (title.empty())
                skeleton.push_back(section(nullptr, nullptr, cells(COMPUTED.at(group), blanks), group));
            else
                skeleton.push_back(section(cells(title, blanks), nullptr, cells("Total " + title, blanks), group));
        }
    }
    Json doc =
        document(ctx, columns, rows, Json::array({{{"Name", "AccountingStandard"}, {"Value", "GAAP"}}}), skeleton);
    // This has to follow document(), whose header writes "Total" for the member.
    if (by_month) doc["Header"]["SummarizeColumnsBy"] = "Month";
    return doc;
}

// ---- BalanceSheet -------------------------------------------------------------------------

Json balance_sheet(const Context& ctx) {
    // Income and expenses are kept on their accounts from the start of the end date's year; those
    // of earlier years already sit in retained earnings. The report's start date plays no part
    // here.
    const auto debit = ledger(ctx, fiscal_year_start(ctx.end), ctx.end);
    auto natural = natural_of(ctx, debit);
    // Income is a negative debit and an expense a positive one, so subtracting the debits gives
    // the profit: income of -1000 and expenses of 750 give 250.
    double net_income = 0;
    for (const auto& [id, d] : debit)
        if (ctx.accounts.count(id) && is_pl(*ctx.accounts.at(id))) net_income -= d;
    // account_rows writes the group's total into the given variable. A group without rows comes
    // back as null, which parent() then drops.
    auto group = [&](const std::string& title, const std::string& g, const std::set<std::string>& types,
                     double& total) {
        Json r = account_rows(ctx, "", natural, of_type(types), total);
        return r.empty() ? Json() : section(cells(title, {""}), r, cells("Total " + title, {money(total)}), g);
    };
    // The total is passed in and not derived from the parts, which are finished JSON with amounts
    // as text. A parent appears even when none of its parts do.
    auto parent = [&](const std::string& title, const std::string& g, std::vector<Json> parts, double total,
                      const std::string& summary_title) {
        Json rows = Json::array();
        for (auto& p : parts)
            if (!p.is_null()) rows.push_back(p);
        return section(cells(title, {""}), rows, cells(summary_title, {money(total)}), g);
    };
    // Groups first: their totals feed the parents' summaries.
    double bank = 0, ar = 0, oca = 0, fixed = 0, other = 0, ap = 0, cc = 0, ocl = 0, ltl = 0, equity = 0;
    Json bank_group = group("Bank Accounts", "BankAccounts", {"Bank"}, bank);
    Json ar_group = group("Accounts Receivable", "AR", {"Accounts Receivable"}, ar);
    Json oca_group = group("Other Current Assets", "OtherCurrentAssets", {"Other Current Asset"}, oca);
    Json fixed_group = group("Fixed Assets", "FixedAssets", {"Fixed Asset"}, fixed);
    Json other_group = group("Other Assets", "OtherAssets", {"Other Asset"}, other);
    Json ap_group = group("Accounts Payable", "AP", {"Accounts Payable"}, ap);
    Json cc_group = group("Credit Cards", "CreditCards", {"Credit Card"}, cc);
    Json ocl_group = group("Other Current Liabilities", "OtherCurrentLiabilities", {"Other Current Liability"}, ocl);
    Json ltl_group = group("Long-Term Liabilities", "LongTermLiabilities", {"Long Term Liability"}, ltl);
    // The total is listed apart from the groups, so a group added to a parent must also be added
    // to its sum here and in the parents above it.
    Json current_assets = parent("Current Assets", "CurrentAssets", {bank_group, ar_group, oca_group}, bank + ar + oca,
                                 "Total Current Assets");
    Json assets = parent("ASSETS", "TotalAssets", {current_assets, fixed_group, other_group},
                         bank + ar + oca + fixed + other, "TOTAL ASSETS");
    Json current_liabilities = parent("Current Liabilities", "CurrentLiabilities", {ap_group, cc_group, ocl_group},
                                      ap + cc + ocl, "Total Current Liabilities");
    Json liabilities = parent("Liabilities", "Liabilities", {current_liabilities, ltl_group}, ap + cc + ocl + ltl,
                              "Total Liabilities");
    // account_rows sets equity to the sum of the equity accounts, so net income must be added
    // after this call. With equity accounts of 500 and a net income of 120, the section's total is
    // 620.
    Json equity_rows = account_rows(ctx, "", natural, of_type({"Equity"}), equity);
    equity_rows.push_back(data_row(cells("Net Income", {money(net_income)})));
    equity += net_income;
    Json equity_section = section(cells("Equity", {""}), equity_rows, cells("Total Equity", {money(equity)}), "Equity");
    // This total equals the one for assets only if ledger's debits add up to zero and each
    // balance-sheet account has one of the account types listed above; an account of another type
    // would be missing from both sides.
    Json total = parent("LIABILITIES AND EQUITY", "TotalLiabilitiesAndEquity", {liabilities, equity_section},
                        ap + cc + ocl + ltl + equity, "TOTAL LIABILITIES AND EQUITY");
    // A company without a posting up to the end date has no data: the two sections remain.
    const bool no_data = std::none_of(debit.begin(), debit.end(), [](const auto& d) { return cents(d.second) != 0; });
    const Json skeleton =
        Json::array({section(cells("ASSETS", {""}), nullptr, cells("TOTAL ASSETS", {""}), "TotalAssets"),
                     section(cells("LIABILITIES AND EQUITY", {""}), nullptr,
                             cells("TOTAL LIABILITIES AND EQUITY", {""}), "TotalLiabilitiesAndEquity")});
    // The two sections exist even without amounts, as does the Net Income row, so their presence
    // says nothing about data. An empty array is passed instead to make document() choose the
    // skeleton.
    return document(ctx, TWO_COLUMNS, no_data ? Json::array() : Json::array({assets, total}),
                    Json::array({{{"Name", "AccountingStandard"}, {"Value", "GAAP"}}}), skeleton);
}

// ---- TrialBalance, CashFlow, AccountList, GeneralLedger, ProfitAndLossDetail --------------

Json trial_balance(const Context& ctx) {
    const auto debit = ledger(ctx, fiscal_year_start(ctx.end), ctx.end);
    Json rows = Json::array();
    double total_debit = 0, total_credit = 0;
    for (const auto& [id, a] : ctx.accounts) {
        // Rounding comes first, so the totals add up the same amounts as the rows show. A positive
        // balance goes in the debit column, and a negative one goes in the credit column without
        // its sign.
        const double d = cents(debit.count(id) ? debit.at(id) : 0);
        if (d == 0) continue;
        rows.push_back(
            data_row(cells(a->value("FullyQualifiedName", ""), {d > 0 ? money(d) : "", d < 0 ? money(-d) : ""}, id)));
        (d > 0 ? total_debit : total_credit) += std::abs(d);
    }
    if (!rows.empty())
        rows.push_back(
            section(nullptr, nullptr, cells("TOTAL", {money(total_debit), money(total_credit)}), "GrandTotal"));
    return document(ctx,
                    Json::array({column("", "Account", "account"), column("Debit", "Money", "debt_amt"),
                                 column("Credit", "Money", "credit_amt")}),
                    rows);
}

Json cash_flow(const Context& ctx) {
    // Two ledgers, the day before the period and its last day, whose difference is what moved.
    // Both split income at the same fiscal year start, so the same older postings go to retained
    // earnings in both and do not show up as a change.
    const auto before = ledger(ctx, fiscal_year_start(ctx.start), add_days(ctx.start, -1));
    const auto after = ledger(ctx, fiscal_year_start(ctx.start), ctx.end);
    // Taken from the postings of the period itself, since the ledgers count income from the start
    // of the fiscal year, which may lie before the start date.
    double net_income = 0;
    for (const Posting& p : ctx.postings)
        if (p.date >= ctx.start && p.date <= ctx.end && ctx.accounts.count(p.account_id) &&
            is_pl(*ctx.accounts.at(p.account_id)))
            net_income -= p.debit;
    Json operating = Json::array(), investing = Json::array(), financing = Json::array();
    double adjustments = 0, invest = 0, finance = 0, cash_before = 0, cash_after = 0;
    for (const auto& [id, a] : ctx.accounts) {
        // Income and expense accounts are already covered by net income; listing their changes too
        // would count them twice.
        if (is_pl(*a)) continue;
        const double b = before.count(id) ? before.at(id) : 0, e = after.count(id) ? after.at(id) : 0;
        const std::string type = a->value("AccountType", "");
        // Bank accounts are the cash being explained, so they feed the opening and closing
        // balances and do not appear as an activity.
        if (type == "Bank") {
            cash_before += b;
            cash_after += e;
            continue;
        }
        if (a->value("AccountSubType", "") == "RetainedEarnings")
            continue; // prior income and expenses moved in by the ledger, not a cash flow
        // More debit means that cash went out: receivables rising from 300 to 500 give -200. A
        // payable going from -300 to -500 gives 200, cash not yet spent. Rounding both balances
        // first keeps the change in line with the amounts shown elsewhere.
        const double change = -(cents(e) - cents(b));
        if (cents(change) == 0) continue;
        Json row = data_row(cells(a->value("FullyQualifiedName", ""), {money(change)}, id));
        // The account type decides the activity. Whatever is neither a long-lived asset nor equity
        // or long-term debt falls to operating, which takes in receivables, payables and credit
        // cards.
        if (type == "Fixed Asset" || type == "Other Asset") {
            investing.push_back(row);
            invest += change;
        } else if (type == "Equity" || type == "Long Term Liability") {
            financing.push_back(row);
            finance += change;
        } else {
            operating.push_back(row);
            adjustments += change;
        }
    }
    // Net income opens the operating section even when it is zero, while the adjustments appear
    // only if there are some.
    Json op_rows = Json::array({data_row(cells("Net Income", {money(net_income)}))});
    if (!operating.empty())
        op_rows.push_back(
            section(cells("Adjustments to reconcile Net Income to Net Cash provided by operations:", {""}), operating,
                    cells("Total Adjustments to reconcile Net Income to Net Cash provided by operations:",
                          {money(adjustments)})));
    Json rows = Json::array();
    rows.push_back(section(cells("OPERATING ACTIVITIES", {""}), op_rows,
                           cells("Net cash provided by operating activities", {money(net_income + adjustments)}),
                           "OperatingActivities"));
    if (!investing.empty())
        rows.push_back(section(cells("INVESTING ACTIVITIES", {""}), investing,
                               cells("Net cash provided by investing activities", {money(invest)}),
                               "InvestingActivities"));
    if (!financing.empty())
        rows.push_back(section(cells("FINANCING ACTIVITIES", {""}), financing,
                               cells("Net cash provided by financing activities", {money(finance)}),
                               "FinancingActivities"));
    // The increase comes from the bank balances and not from adding up the three activities, so it
    // matches the two balance lines that follow: from 400 to 650 gives 250.
    rows.push_back(section(nullptr, nullptr, cells("NET CASH INCREASE FOR PERIOD", {money(cash_after - cash_before)}),
                           "CashIncrease"));
    rows.push_back(
        section(nullptr, nullptr, cells("Cash at beginning of period", {money(cash_before)}), "BeginningCash"));
    rows.push_back(section(nullptr, nullptr, cells("CASH AT END OF PERIOD", {money(cash_after)}), "EndingCash"));
    return document(ctx, TWO_COLUMNS, rows);
}

Json account_list(const Context& ctx) {
    Json rows = Json::array();
    std::vector<const Json*> list;
    // An account without an Active member counts as active.
    for (const auto& [id, a] : ctx.accounts)
        if (a->value("Active", true)) list.push_back(a);
    std::sort(list.begin(), list.end(), [](const Json* x, const Json* y) {
        return x->value("FullyQualifiedName", "") < y->value("FullyQualifiedName", "");
    });
    // The balance is the one stored on the account, not one computed from postings, so the period
    // has no effect on it. Income and expense accounts get a blank balance.
    for (const Json* a : list)
        rows.push_back(
            data_row(cells(a->value("FullyQualifiedName", ""),
                           {a->value("AccountType", ""), a->value("AccountSubType", ""), a->value("Description", ""),
                            is_pl(*a) ? "" : money(number_of(a->value("CurrentBalance", Json(0))))},
                           (*a)["Id"])));
    return document(
        ctx,
        Json::array({column("Account", "Account", "account_name"), column("Type", "String", "account_type"),
                     column("Detail Type", "String", "detail_acc_type"),
                     column("Description", "String", "account_desc"), column("Balance", "Money", "account_bal")}),
        rows);
}

// Eight columns, shared by the general ledger and the profit and loss detail. Rows and summaries
// therefore hold a first cell and seven more, with the total of a section in the seventh place,
// under Amount.
const Json DETAIL_COLUMNS = Json::array(
    {column("Date", "tx_date", "tx_date"), column("Transaction Type", "txn_type", "txn_type"),
     column("Num", "doc_num", "doc_num"), column("Name", "name", "name"), column("Memo/Description", "memo", "memo"),
     column("Split", "split_acc", "split_acc"), column("Amount", "subt_nat_amount", "subt_nat_amount"),
     column("Balance", "rbal_nat_amount", "rbal_nat_amount")});

// The postings of one account in the period as detail rows with a running balance.
Json posting_rows(const Context& ctx, const Json& account, double opening, double& total) {
    // The opening balance must be in natural sign, like the amounts. total receives the movement
    // of the period without the opening: an opening of 100 with postings of 50 and -30 shows
    // balances of 150 and 120 and returns 20.
    const std::string id = account["Id"];
    const int sign = ctx.store.natural_sign(account);
    Json rows = Json::array();
    double running = opening;
    total = 0;
    // This row can be the only one, for an account with a balance but no posting in the period.
    // The result is empty only when there is neither, and callers use that to skip the account.
    if (cents(opening) != 0)
        rows.push_back(data_row(cells("Beginning Balance", {"", "", "", "", "", "", money(opening)})));
    const auto own = ctx.by_account.find(id);
    if (own == ctx.by_account.end()) return rows;
    // The running balance follows the order of ctx.postings; nothing is sorted here, so the rows
    // come out in the order in which the store delivered them.
    for (const std::size_t i : own->second) {
        const Posting& p = ctx.postings[i];
        if (p.date < ctx.start || p.date > ctx.end) continue;
        // Collects the names of the other accounts of the same transaction. One distinct name is
        // shown as the split account; none or several show as "-Split-". The set makes two
        // postings to the same other account count as one name.
        std::set<std::string> others;
        for (const std::size_t j : ctx.by_txn.at({p.txn_type, p.txn_id})) {
            const Posting& q = ctx.postings[j];
            if (q.account_id != id && ctx.accounts.count(q.account_id))
                others.insert(ctx.accounts.at(q.account_id)->value("FullyQualifiedName", ""));
        }
        const double amount = sign * p.debit;
        running += amount;
        total += amount;
        rows.push_back(data_row(Json::array({cell(p.date), cell(p.txn_type, p.txn_id), cell(p.doc_number), cell(p.name),
                                             cell(p.memo), cell(others.size() == 1 ? *others.begin() : "-Split-"),
                                             cell(money(amount)), cell(money(running))})));
    }
    return rows;
}

Json general_ledger(const Context& ctx) {
    // Balances up to the day before the period, which become the opening lines.
    const auto before = ledger(ctx, fiscal_year_start(ctx.start), add_days(ctx.start, -1));
    Json rows = Json::array();
    std::vector<const Json*> list;
    for (const auto& [id, a] : ctx.accounts)
        list.push_back(a);
    std::sort(list.begin(), list.end(), [](const Json* x, const Json* y) {
        return x->value("FullyQualifiedName", "") < y->value("FullyQualifiedName", "");
    });
    for (const Json* a : list) {
        const std::string id = (*a)["Id"];
        // Income and expense accounts start at zero, so their running balance covers the period
        // alone. The others turn ledger's debit into natural sign, as posting_rows expects.
        const double opening = is_pl(*a) ? 0 : ctx.store.natural_sign(*a) * (before.count(id) ? before.at(id) : 0);
        double total = 0;
        Json r = posting_rows(ctx, *a, opening, total);
        // Accounts with neither an opening balance nor a posting in the period are left out.
        if (r.empty()) continue;
        rows.push_back(
            section(cells(a->value("FullyQualifiedName", ""), {"", "", "", "", "", "", ""}, id), r,
                    cells("Total for " + a->value("FullyQualifiedName", ""), {"", "", "", "", "", money(total), ""})));
    }
    return document(ctx, DETAIL_COLUMNS, rows);
}

Json profit_and_loss_detail(const Context& ctx) {
    Json rows = Json::array();
    // Indexed like the groups below. The formulas for gross profit and net income use fixed
    // positions, so the order of the groups must not change without them.
    double totals[5] = {0, 0, 0, 0, 0};
    const std::vector<std::tuple<std::string, std::string, std::string>> groups = {
        {"Income", "Income", "Income"},
        {"Cost of Goods Sold", "COGS", "Cost of Goods Sold"},
        {"Expenses", "Expenses", "Expense"},
        {"Other Income", "OtherIncome", "Other Income"},
        {"Other Expenses", "OtherExpenses", "Other Expense"}};
    bool any = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& [title, group, type] = groups[g];
        Json group_rows = Json::array();
        // Accounts are listed flat and by id, under their full names, and not as a tree as in
        // profit_and_loss.
        for (const auto& [id, a] : ctx.accounts) {
            if (a->value("AccountType", "") != type) continue;
            double total = 0;
            Json r = posting_rows(ctx, *a, 0, total);
            if (r.empty()) continue;
            group_rows.push_back(section(
                cells(a->value("FullyQualifiedName", ""), {"", "", "", "", "", "", ""}, id), r,
                cells("Total for " + a->value("FullyQualifiedName", ""), {"", "", "", "", "", money(total), ""})));
            totals[g] += total;
        }
        if (!group_rows.empty()) {
            any = true;
            rows.push_back(section(cells(title, {"", "", "", "", "", "", ""}), group_rows,
                                   cells("Total " + title, {"", "", "", "", "", money(totals[g]), ""}), group));
        }
        // Gross profit follows the second group, and only if income or cost of goods sold had
        // rows. With expenses alone the report has no such line but still ends with net income.
        if (g == 1 && any)
            rows.push_back(section(nullptr, nullptr,
                                   cells("Gross Profit", {"", "", "", "", "", money(totals[0] - totals[1]), ""}),
                                   "GrossProfit"));
    }
    const double net = totals[0] - totals[1] - totals[2] + totals[3] - totals[4];
    if (any)
        rows.push_back(
            section(nullptr, nullptr, cells("Net Income", {"", "", "", "", "", money(net), ""}), "NetIncome"));
    return document(ctx, DETAIL_COLUMNS, rows);
}

// ---- customers and vendors ------------------------------------------------------------------

struct OpenItem {
    // Points to the record in the store, for the id and the document number that the detail
    // reports print.
    const Json* txn;
    std::string type, party_id, party_name, date, due;
    // Both amounts are signed: positive for what is owed, negative for credits and unapplied
    // payments, so that callers can simply add them up.
    double amount, open;
};

// Open receivables (invoices, negative for credit memos and unapplied payments) or payables
// (bills, negative for vendor credits) dated on or before the date.
std::vector<OpenItem> open_items(const Context& ctx, bool receivable, const std::string& as_of) {
    std::vector<OpenItem> out;
    // Adds one kind of transaction. The open amount sits in a different member for payments, so
    // its name is passed along with the one of the party.
    auto add = [&](const char* kind, const char* label, const char* party, const char* open_member, double sign) {
        for (const Json* t : ctx.store.records(*entity_by_name(kind))) {
            const std::string date = t->value("TxnDate", "");
            const double open = number_of(t->value(open_member, Json(0)));
            // The date decides which transactions are listed; the open amount is the one stored on
            // the record. Settled transactions, whose open amount comes to zero, are left out.
            if (date > as_of || cents(open) == 0) continue;
            // value() returns a new object, and binding it to a const reference keeps it alive
            // until the end of the loop body.
            const Json& ref = t->value(party, Json::object());
            // A record without a due date is due on its transaction date, as credits and payments
            // may be. With sign -1, a credit memo of 80 with 30 still open is stored as -80 and
            // -30.
            out.push_back({t, label, ref.value("value", ""), ref.value("name", ""), date, t->value("DueDate", date),
                           sign * number_of(t->value("TotalAmt", Json(0))), sign * open});
        }
    };
    if (receivable) {
        add("Invoice", "Invoice", "CustomerRef", "Balance", 1);
        add("CreditMemo", "Credit Memo", "CustomerRef", "Balance", -1);
        add("Payment", "Payment", "CustomerRef", "UnappliedAmt", -1);
    } else {
        add("Bill", "Bill", "VendorRef", "Balance", 1);
        add("VendorCredit", "Vendor Credit", "VendorRef", "Balance", -1);
    }
    // Brings the items of a party together, oldest first. aged_summary and party_balance_detail
    // need this, because they cut the list into runs with the same party_id. Being stable, the
    // sort keeps the order of the add calls for items of the same name and date.
    std::stable_sort(out.begin(), out.end(), [](const OpenItem& a, const OpenItem& b) {
        return a.party_name != b.party_name ? a.party_name < b.party_name : a.date < b.date;
    });
    return out;
}

int bucket_of(const OpenItem& item, const std::string& as_of) {
    // An item due 2024-01-10 is 36 days late on 2024-02-15 and goes to bucket 2. The due day
    // itself is still current, day 30 is the last of bucket 1, and bucket 4 starts at day 91.
    const int late = days_between(item.due, as_of);
    return late <= 0 ? 0 : late <= 30 ? 1 : late <= 60 ? 2 : late <= 90 ? 3 : 4;
}

std::string as_of_date(const Context& ctx) {
    // A report_date that is not a valid date is treated as missing here, while build_report
    // refuses an invalid start or end date.
    auto it = ctx.params.find("report_date");
    // Without report_date the service ages as of today, whatever the period.
    return it != ctx.params.end() && valid_date(it->second) ? it->second : today();
}

Json aged_summary(const Context& ctx, bool receivable) {
    const std::string as_of = as_of_date(ctx);
    const auto items = open_items(ctx, receivable, as_of);
    Json rows = Json::array();
    // Places 0 to 4 are the buckets of bucket_of and place 5 is the total, in the order of the
    // columns.
    double grand[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < items.size();) {
        double b[6] = {0, 0, 0, 0, 0, 0};
        std::size_t j = i;
        // Takes the run of items of one party. The first pass compares item i with itself, so the
        // run has at least one item and the outer loop moves forward.
        for (; j < items.size() && items[j].party_id == items[i].party_id; ++j) {
            b[bucket_of(items[j], as_of)] += items[j].open;
            b[5] += items[j].open;
        }
        std::vector<std::string> values;
        for (int k = 0; k < 6; ++k) {
            // Empty buckets are blank, but the total is printed even when it is zero: an invoice
            // of 100 and a credit memo of 100 in the same bucket give a row of blanks with a zero
            // total.
            values.push_back(k == 5 ? money(b[k]) : money_or_blank(b[k]));
            grand[k] += b[k];
        }
        rows.push_back(data_row(cells(items[i].party_name, values, items[i].party_id)));
        i = j;
    }
    if (!rows.empty()) {
        std::vector<std::string> values;
        for (double g : grand)
            values.push_back(money(g));
        rows.push_back(section(nullptr, nullptr, cells("TOTAL", values), "GrandTotal"));
    }
    const std::string party = receivable ? "Customer" : "Vendor";
    return document(ctx,
                    Json::array({column("", party, party == "Customer" ? "customer" : "vendor"),
                                 column("Current", "Money", "current"), column("1 - 30", "Money", "0"),
                                 column("31 - 60", "Money", "1"), column("61 - 90", "Money", "2"),
                                 column("91 and over", "Money", "3"), column("Total", "Money", "total")}),
                    rows, Json::array({{{"Name", "report_date"}, {"Value", as_of}}}));
}

Json aged_detail(const Context& ctx, bool receivable) {
    const std::string as_of = as_of_date(ctx);
    const auto items = open_items(ctx, receivable, as_of);
    // The titles are indexed by the result of bucket_of and must follow its order.
    static const char* TITLES[] = {"Current", "1 - 30 days past due", "31 - 60 days past due", "61 - 90 days past due",
                                   "91 or more days past due"};
    Json rows = Json::array();
    double grand_amount = 0, grand_open = 0;
    // Goes through the items once per bucket, which keeps the order by party and date within each
    // section.
    for (int b = 0; b < 5; ++b) {
        Json bucket = Json::array();
        double amount = 0, open = 0;
        for (const OpenItem& item : items) {
            if (bucket_of(item, as_of) != b) continue;
            // Items not yet due have a negative count of days and show 0.
            const int late = std::max(0, days_between(item.due, as_of));
            bucket.push_back(data_row(Json::array(
                {cell(item.date), cell(item.type, (*item.txn)["Id"]), cell(item.txn->value("DocNumber", "")),
                 cell(item.party_name, item.party_id), cell(item.due), cell(std::to_string(late)),
                 cell(money(item.amount)), cell(money(item.open))})));
            amount += item.amount;
            open += item.open;
        }
        // A bucket without items gets no section, and having added nothing it does not affect the
        // grand totals.
        if (bucket.empty()) continue;
        rows.push_back(
            section(cells(TITLES[b], {"", "", "", "", "", "", ""}), bucket,
                    cells(std::string("Total for ") + TITLES[b], {"", "", "", "", "", money(amount), money(open)})));
        grand_amount += amount;
        grand_open += open;
    }
    if (!rows.empty())
        rows.push_back(section(nullptr, nullptr,
                               cells("TOTAL", {"", "", "", "", "", money(grand_amount), money(grand_open)}),
                               "GrandTotal"));
    const std::string party = receivable ? "Customer" : "Vendor";
    return document(
        ctx,
        Json::array({column("Date", "tx_date", "tx_date"), column("Transaction Type", "txn_type", "txn_type"),
                     column("Num", "doc_num", "doc_num"),
                     column(party, receivable ? "cust_name" : "vend_name", receivable ? "cust_name" : "vend_name"),
                     column("Due Date", "due_date", "due_date"), column("Past Due", "past_due", "past_due"),
                     column("Amount", "subt_amount", "subt_amount"),
                     column("Open Balance", "subt_open_bal", "subt_open_bal")}),
        rows, Json::array({{{"Name", "report_date"}, {"Value", as_of}}}));
}

Json party_balance(const Context& ctx, bool receivable) {
    // The cut-off is the end of the period, not the report_date that the ageing reports use.
    const auto items = open_items(ctx, receivable, ctx.end);
    std::map<std::string, std::pair<std::string, double>> by_party;
    // Remembers the parties in the order in which open_items delivers them, by name; the map alone
    // would give them by id.
    std::vector<std::string> order;
    for (const OpenItem& item : items) {
        if (!by_party.count(item.party_id)) order.push_back(item.party_id);
        by_party[item.party_id].first = item.party_name;
        by_party[item.party_id].second += item.open;
    }
    Json rows = Json::array();
    double total = 0;
    for (const auto& id : order) {
        rows.push_back(data_row(cells(by_party[id].first, {money(by_party[id].second)}, id)));
        total += by_party[id].second;
    }
    if (!rows.empty()) rows.push_back(section(nullptr, nullptr, cells("TOTAL", {money(total)}), "GrandTotal"));
    const std::string party = receivable ? "Customer" : "Vendor";
    return document(
        ctx, Json::array({column("", party, receivable ? "customer" : "vendor"), column("Total", "Money", "total")}),
        rows);
}

Json party_balance_detail(const Context& ctx, bool receivable) {
    const auto items = open_items(ctx, receivable, ctx.end);
    Json rows = Json::array();
    double grand_amount = 0, grand_open = 0;
    for (std::size_t i = 0; i < items.size();) {
        Json party_rows = Json::array();
        // open doubles as the running balance, so it starts again at zero for each party and must
        // be increased before the row is built. Open amounts of 100, 40 and -30 show balances of
        // 100, 140 and 110, and the last is the party's total.
        double amount = 0, open = 0;
        std::size_t j = i;
        for (; j < items.size() && items[j].party_id == items[i].party_id; ++j) {
            amount += items[j].amount;
            open += items[j].open;
            party_rows.push_back(
                data_row(Json::array({cell(items[j].date), cell(items[j].type, (*items[j].txn)["Id"]),
                                      cell(items[j].txn->value("DocNumber", "")), cell(items[j].due),
                                      cell(money(items[j].amount)), cell(money(items[j].open)), cell(money(open))})));
        }
        rows.push_back(
            section(cells(items[i].party_name, {"", "", "", "", "", ""}, items[i].party_id), party_rows,
                    cells("Total for " + items[i].party_name, {"", "", "", money(amount), money(open), ""})));
        grand_amount += amount;
        grand_open += open;
        i = j;
    }
    if (!rows.empty())
        rows.push_back(section(nullptr, nullptr,
                               cells("TOTAL", {"", "", "", money(grand_amount), money(grand_open), ""}), "GrandTotal"));
    return document(
        ctx,
        Json::array({column("Date", "tx_date", "tx_date"), column("Transaction Type", "txn_type", "txn_type"),
                     column("Num", "doc_num", "doc_num"), column("Due Date", "due_date", "due_date"),
                     column("Amount", "subt_amount", "subt_amount"),
                     column("Open Balance", "subt_open_bal", "subt_open_bal"),
                     column("Balance", "rbal_open_bal", "rbal_open_bal")}),
        rows);
}

// Sales lines in the period: (customer id, customer name, item id, item name, qty, amount).
struct SaleLine {
    std::string customer_id, customer, item_id, item;
    // Negative for credit memos and refunds, so that sums over the lines are net sales.
    double qty, amount;
};

std::vector<SaleLine> sales_lines(const Context& ctx) {
    std::vector<SaleLine> out;
    // The sales documents of the store; the first two add to sales and the other two take away
    // from them.
    for (const char* kind : {"Invoice", "SalesReceipt", "CreditMemo", "RefundReceipt"}) {
        const double sign = std::string(kind) == "Invoice" || std::string(kind) == "SalesReceipt" ? 1 : -1;
        for (const Json* t : ctx.store.records(*entity_by_name(kind))) {
            const std::string date = t->value("TxnDate", "");
            if (date < ctx.start || date > ctx.end) continue;
            const Json& c = t->value("CustomerRef", Json::object());
            for (const Json& line : t->value("Line", Json::array())) {
                // Other kinds of lines, such as subtotals, carry no item and would count amounts
                // twice if they were added.
                if (line.value("DetailType", "") != "SalesItemLineDetail") continue;
                const Json& item = line["SalesItemLineDetail"].value("ItemRef", Json::object());
                out.push_back({c.value("value", ""), c.value("name", ""), item.value("value", ""),
                               item.value("name", ""),
                               sign * number_of(line["SalesItemLineDetail"].value("Qty", Json(0))),
                               sign * number_of(line.value("Amount", Json(0)))});
            }
        }
    }
    return out;
}

Json sales_by(const Context& ctx, const std::string& what) {
    const auto lines = sales_lines(ctx);
    Json rows = Json::array();
    double total = 0, total_qty = 0;
    std::map<std::string, std::tuple<std::string, double, double>> by; // key -> name, qty, amount
    for (const SaleLine& l : lines) {
        // Customers and items are grouped by id, so two with the same name stay apart. The
        // remaining kinds put all lines under one empty key, which shows as "Not Specified" and
        // gives a cell without an id.
        const std::string key = what == "customer" ? l.customer_id : what == "item" ? l.item_id : "";
        auto& e = by[key];
        std::get<0>(e) = what == "customer" ? l.customer : what == "item" ? l.item : "Not Specified";
        std::get<1>(e) += l.qty;
        std::get<2>(e) += l.amount;
        total += l.amount;
        total_qty += l.qty;
    }
    // The map is ordered by key, so its entries are copied to a vector to be sorted by name.
    std::vector<std::pair<std::string, std::tuple<std::string, double, double>>> sorted(by.begin(), by.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a.second) < std::get<0>(b.second); });
    for (const auto& [key, e] : sorted) {
        const auto& [name, qty, amount] = e;
        // An item with 250 of 1000 in sales and a quantity of 10 shows 25 percent and an average
        // price of 25. Returns can bring the total or the quantity to zero, and those cells are
        // then blank, which avoids a division by zero.
        if (what == "item") {
            rows.push_back(
                data_row(cells(name,
                               {Json(qty).dump(), money(amount), total == 0 ? "" : money(amount / total * 100) + " %",
                                qty == 0 ? "" : money(amount / qty)},
                               key)));
        } else if (what == "income") {
            rows.push_back(data_row(cells(name, {money(amount), "", money(amount)}, key)));
        } else {
            rows.push_back(data_row(cells(name, {money(amount)}, key)));
        }
    }
    // The total rows need as many cells as the data rows of the same kind, so a new column means
    // changes in three places: the data row, the total and the column list below.
    if (!rows.empty()) {
        if (what == "item")
            rows.push_back(section(nullptr, nullptr,
                                   cells("TOTAL", {Json(total_qty).dump(), money(total), "100.00 %", ""}),
                                   "GrandTotal"));
        else if (what == "income")
            rows.push_back(section(nullptr, nullptr, cells("TOTAL", {money(total), "", money(total)}), "GrandTotal"));
        else
            rows.push_back(section(nullptr, nullptr, cells("TOTAL", {money(total)}), "GrandTotal"));
    }
    Json columns;
    if (what == "item")
        columns = Json::array({column("", "ProductsAndService", "item"), column("Quantity", "Money", "qty"),
                               column("Amount", "Money", "amount"), column("% of Sales", "Rate", "pct_sales"),
                               column("Avg Price", "Money", "avg_price")});
    else if (what == "income")
        columns = Json::array({column("", "Customer", "customer"), column("Income", "Money", "income"),
                               column("Expenses", "Money", "expenses"), column("Net Income", "Money", "net_income")});
    else
        columns = Json::array({column("",
                                      what == "customer"     ? "Customer"
                                      : what == "department" ? "Department"
                                                             : "Class",
                                      what),
                               column("Total", "Money", "total")});
    return document(ctx, columns, rows);
}

Json vendor_expenses(const Context& ctx) {
    std::map<std::string, double> by_name;
    // Counts the income and expense side of bills and vendor credits; the payable side of the same
    // transactions is left out by is_pl.
    for (const Posting& p : ctx.postings)
        if ((p.txn_type == "Bill" || p.txn_type == "Vendor Credit") && p.date >= ctx.start && p.date <= ctx.end &&
            ctx.accounts.count(p.account_id) && is_pl(*ctx.accounts.at(p.account_id)))
            by_name[p.name] += p.debit;
    Json rows = Json::array();
    double total = 0;
    for (const auto& [name, amount] : by_name) {
        // The amounts are grouped by name, so the vendor's id has to be looked up by display name.
        // If no vendor has that name, the id stays empty and the cell goes without one.
        std::string id;
        for (const Json* v : ctx.store.records(*entity_by_name("Vendor")))
            if (v->value("DisplayName", "") == name) id = (*v)["Id"];
        rows.push_back(data_row(cells(name, {money(amount)}, id)));
        total += amount;
    }
    if (!rows.empty()) rows.push_back(section(nullptr, nullptr, cells("TOTAL", {money(total)}), "GrandTotal"));
    return document(ctx, Json::array({column("", "Vendor", "vendor"), column("Total", "Money", "total")}), rows);
}

Json inventory_valuation_summary(const Context& ctx) {
    Json rows = Json::array();
    double qty_total = 0, value_total = 0;
    for (const Json* item : ctx.store.records(*entity_by_name("Item"))) {
        // Other item types, such as services, have no stock to value.
        if (item->value("Type", "") != "Inventory") continue;
        // The value is quantity times purchase cost, 12 at 2.50 giving 30. Both are read from the
        // item as it stands now, so the period does not change them. A missing number counts as 0.
        const double qty = number_of(item->value("QtyOnHand", Json(0)));
        const double cost = number_of(item->value("PurchaseCost", Json(0)));
        rows.push_back(
            data_row(cells(item->value("Name", ""),
                           {item->value("Sku", ""), Json(qty).dump(), money(qty * cost), money(cost)}, (*item)["Id"])));
        qty_total += qty;
        value_total += qty * cost;
    }
    if (!rows.empty())
        rows.push_back(section(nullptr, nullptr, cells("TOTAL", {"", Json(qty_total).dump(), money(value_total), ""}),
                               "GrandTotal"));
    return document(ctx,
                    Json::array({column("", "ProductsAndService", "item"), column("SKU", "String", "sku"),
                                 column("Qty", "Money", "qty"), column("Asset Value", "Money", "asset_value"),
                                 column("Calc. Avg", "Money", "calc_avg")}),
                    rows);
}

Json tax_summary(const Context& ctx) {
    double sales = 0;
    for (const SaleLine& l : sales_lines(ctx))
        sales += l.amount;
    Json rows = Json::array();
    // Sales are net of credit memos and refunds. If they come to zero, rows stays empty and
    // document() reports no data.
    if (cents(sales) != 0) {
        rows.push_back(data_row(cells("California Department of Tax and Fee Administration",
                                      {money(sales), money(sales), "0.00", "0.00"})));
        rows.push_back(
            section(nullptr, nullptr, cells("TOTAL", {money(sales), money(sales), "0.00", "0.00"}), "GrandTotal"));
    }
    return document(
        ctx,
        Json::array({column("", "String", "tax_agency"), column("Gross Total Sales", "Money", "gross_sales"),
                     column("Non-Taxable Sales", "Money", "nontax_sales"),
                     column("Taxable Sales", "Money", "tax_sales"), column("Tax Amount", "Money", "tax_amount")}),
        rows);
}

using Builder = std::function<Json(const Context&)>;

// The one place where a report name is tied to its builder: adding an entry makes it available to
// build_report and lists it in report_names. A vector keeps the order as written, and the static
// local is built at the first call and lives until the program ends.
const std::vector<std::pair<std::string, Builder>>& builders() {
    static const std::vector<std::pair<std::string, Builder>> list = {
        {"BalanceSheet", balance_sheet},
        {"ProfitAndLoss", profit_and_loss},
        {"ProfitAndLossDetail", profit_and_loss_detail},
        {"TrialBalance", trial_balance},
        {"CashFlow", cash_flow},
        {"InventoryValuationSummary", inventory_valuation_summary},
        {"CustomerSales", [](const Context& c) { return sales_by(c, "customer"); }},
        {"ItemSales", [](const Context& c) { return sales_by(c, "item"); }},
        {"DepartmentSales", [](const Context& c) { return sales_by(c, "department"); }},
        {"ClassSales", [](const Context& c) { return sales_by(c, "class"); }},
        {"CustomerIncome", [](const Context& c) { return sales_by(c, "income"); }},
        {"CustomerBalance", [](const Context& c) { return party_balance(c, true); }},
        {"CustomerBalanceDetail", [](const Context& c) { return party_balance_detail(c, true); }},
        {"AgedReceivables", [](const Context& c) { return aged_summary(c, true); }},
        {"AgedReceivableDetail", [](const Context& c) { return aged_detail(c, true); }},
        {"VendorBalance", [](const Context& c) { return party_balance(c, false); }},
        {"VendorBalanceDetail", [](const Context& c) { return party_balance_detail(c, false); }},
        {"AgedPayables", [](const Context& c) { return aged_summary(c, false); }},
        {"AgedPayableDetail", [](const Context& c) { return aged_detail(c, false); }},
        {"VendorExpenses", vendor_expenses},
        {"AccountList", account_list},
        {"GeneralLedger", general_ledger},
        {"TaxSummary", tax_summary}};
    return list;
}

// Builds the error without throwing it; the caller throws. The parameter's name appears both in
// the detail text and as the element at fault.
ApiError bad_date(const std::string& name) {
    return validation_fault("2010", "Request has invalid or unsupported property",
                            "Property Name:" + name + " specified is unsupported or invalid", name);
}

} // namespace

const std::vector<std::string>& report_names() {
    // Derived from builders(), so the list of names cannot drift from what build_report accepts.
    // The returned reference stays valid for the life of the program.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, builder] : builders())
            n.push_back(name);
        return n;
    }();
    return names;
}

Json build_report(const Store& store, const std::string& name, const std::map<std::string, std::string>& params) {
    const Builder* builder = nullptr;
    // Names must match exactly, including case. The pointer stays valid because it leads into the
    // static list of builders().
    for (const auto& [n, b] : builders())
        if (n == name) builder = &b;
    // An unknown report is answered as a denied permission, and this happens before the postings
    // are computed.
    if (!builder)
        throw validation_fault("5020", "Permission Denied Error",
                               "Permission Denied Error : You do not have the access rights to use this feature.",
                               "ReportName");
    // The values follow the order of the members in Context, so a member added in the middle must
    // be added here at the same place. The store's postings are fetched once and shared by all
    // steps of the builder.
    Context ctx {store, name, "", "", false, params, store.postings(), {}, {}, {}};
    for (const Json* a : store.records(*entity_by_name("Account")))
        ctx.accounts[(*a)["Id"]] = a;
    // A missing parameter and an empty one are treated alike, so both lead to the default date.
    auto param = [&](const char* key) {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    ctx.start = param("start_date");
    ctx.end = param("end_date");
    // The dates are checked before use, because later code cuts them into year and month by
    // position and compares them as text.
    if (!ctx.start.empty() && !valid_date(ctx.start)) throw bad_date("start_date");
    if (!ctx.end.empty() && !valid_date(ctx.end)) throw bad_date("end_date");
    // Must be set before the defaults are filled in, after which neither date is empty any more.
    ctx.macro = ctx.start.empty() && ctx.end.empty();
    // The end comes first because the default start depends on it: with only an end date of
    // 2023-06-30 the period starts on 2023-01-01, and with neither date it runs from January 1 of
    // this year to today.
    if (ctx.end.empty()) ctx.end = today();
    if (ctx.start.empty()) ctx.start = fiscal_year_start(ctx.end);
    // The detail reports find their postings through these indexes, so they must be filled before
    // the builder runs.
    index_postings(ctx);
    return (*builder)(ctx);
}

} // namespace sandbox
