// The query language as a table: each statement with the ids it selects (in order) or the
// fault code it gets.

#include "query.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// Ids 2 and 10 tell numeric order from text order, in which 10 would come before 2. The inactive
// record 5 stands last, so a result of 1, 2, 5, 10 shows that sorting took place. Changing a value
// here can change the expected ids of several rows in the table below.
const Json CUSTOMERS = Json::parse(R"json([
  {"Id": "1", "DisplayName": "Amy's Bird Sanctuary", "GivenName": "Amy", "Active": true, "Balance": 0,
   "MetaData": {"CreateTime": "2026-01-10T09:00:00-08:00", "LastUpdatedTime": "2026-09-19T13:16:17-07:00"}},
  {"Id": "2", "DisplayName": "Björk Blumen GmbH", "Active": true, "Balance": 370.0,
   "MetaData": {"CreateTime": "2026-01-11T09:00:00-08:00", "LastUpdatedTime": "2026-02-01T10:00:00-08:00"}},
  {"Id": "10", "DisplayName": "A+B Ltd", "Active": true, "Balance": 42.5,
   "MetaData": {"CreateTime": "2026-01-12T09:00:00-08:00", "LastUpdatedTime": "2026-03-01T10:00:00-08:00"}},
  {"Id": "5", "DisplayName": "Kookies by Kathy (deleted)", "Active": false, "Balance": 0,
   "MetaData": {"CreateTime": "2026-01-13T09:00:00-08:00", "LastUpdatedTime": "2026-04-01T10:00:00-08:00"}}
])json");

// Stored out of id order (130, 129, 131), so a sorted result differs from store order. Invoice 129
// has a zero balance, which leaves 130 and 131 for the Balance > '0' statements. Invoice 130 does
// carry a PrivateNote, so the refusal of a filter on that member cannot come from missing data.
const Json INVOICES = Json::parse(R"json([
  {"Id": "130", "DocNumber": "M12-0001", "TxnDate": "2026-02-19", "CustomerRef": {"value": "2", "name": "Björk"},
   "TotalAmt": 362.07, "Balance": 362.07, "PrivateNote": "x"},
  {"Id": "129", "DocNumber": "1036", "TxnDate": "2026-02-11", "CustomerRef": {"value": "1", "name": "Amy"},
   "TotalAmt": 0, "Balance": 0},
  {"Id": "131", "DocNumber": "1037", "TxnDate": "2026-03-01", "CustomerRef": {"value": "2", "name": "Björk"},
   "TotalAmt": 100, "Balance": 50}
])json");

// A row expects either ids or a fault code; for a refused statement the ids are left empty and are
// not compared.
struct Case {
    const char* statement;
    std::vector<std::string> ids; // selected, in order; empty with code "" means nothing
    const char* code = "";        // fault code when the statement is refused
};

// An answer that selects nothing has no entity member, so its absence gives an empty list instead
// of a failure.
std::vector<std::string> ids_of(const Json& response, const std::string& entity) {
    std::vector<std::string> ids;
    if (response.contains(entity))
        for (const Json& r : response[entity])
            ids.push_back(r["Id"]);
    return ids;
}

// Passes every record, the inactive customer included, so that hiding it is left to the query code
// being tested. Any entity other than Customer is run against the invoices, so rows for a third
// kind need their own data here. An ApiError passes through to the caller.
Json run(const std::string& statement) {
    const QueryStatement st = parse_query(statement);
    const Json& data = st.entity->name == "Customer" ? CUSTOMERS : INVOICES;
    std::vector<const Json*> records;
    for (const Json& r : data)
        records.push_back(&r);
    return run_query(st, records);
}

// Some rows sit on a boundary. Customer 1 was last updated at 13:16:17-07:00, which is 20:16:17Z,
// so >= finds it and > with the UTC form finds nothing; the .500 form matches only because the
// fraction is dropped. Sorted invoices are 129, 130, 131, so startposition 2 with maxresults 1
// gives 130. The doubled backslash in the C++ text puts a single one in the statement.
TEST(Query, StatementsSelectTheRecordsTheServiceSelects) {
    const std::vector<Case> cases = {
        // keywords, entity and property names in any case; inactive records hidden
        {"select * from Customer", {"1", "2", "10"}},
        {"SELECT * FROM customer ORDERBY Id", {"1", "2", "10"}},
        {"sElEcT * fRoM cUsToMeR wHeRe givenname = 'amy'", {"1"}},
        // text comparisons ignore case; \' escapes an apostrophe
        {"select * from Customer where DisplayName = 'AMY\\'S BIRD SANCTUARY'", {"1"}},
        {"select * from Customer where DisplayName = 'A+B Ltd'", {"10"}},
        {"select * from Customer where DisplayName LIKE 'b%'", {"2"}},
        {"select * from Customer where DisplayName LIKE '%sanct%'", {"1"}},
        {"select * from Customer where DisplayName LIKE '%Ltd'", {"10"}},
        // Active in the WHERE clause lifts the hiding of inactive records
        {"select * from Customer where Active = false", {"5"}},
        {"select * from Customer where Active IN (true, false) ORDER BY Id", {"1", "2", "5", "10"}},
        {"select * from Customer where active = True", {"1", "2", "10"}},
        // numbers quoted or not, numeric ids ordered as numbers
        {"select * from Customer where Balance > '0' ORDER BY Id", {"2", "10"}},
        {"select * from Customer where Balance = '42.50'", {"10"}},
        {"select * from Customer where Balance >= 42.5 and Balance < 370", {"10"}},
        {"select * from Customer ORDER BY Id DESC", {"10", "2", "1"}},
        {"select * from Customer where Id IN ('2', '10', '999') ORDERBY Id", {"2", "10"}},
        {"select * from Customer where Id != '1'", {"2", "10"}},
        // dotted paths and time stamps compared as instants, milliseconds dropped
        {"select * from Customer where MetaData.LastUpdatedTime >= '2026-09-19T13:16:17-07:00'", {"1"}},
        {"select * from Customer where MetaData.LastUpdatedTime > '2026-09-19T20:16:17Z'", {}},
        {"select * from Customer where MetaData.LastUpdatedTime >= '2026-09-19T13:16:17.500-07:00'", {"1"}},
        {"select * from Customer where MetaData.CreateTime < '2026-01-11' ORDER BY Id", {"1"}},
        // references compare by id; dates as dates
        {"select * from Invoice where CustomerRef = '2' orderby TxnDate desc", {"131", "130"}},
        {"select * from Invoice where TxnDate > '2026-02-11' and TxnDate <= '2026-02-19'", {"130"}},
        {"select * from Invoice where DocNumber = 'm12-0001'", {"130"}},
        {"select * from Invoice where Balance > '0' orderby Id startposition 1 maxresults 25", {"130", "131"}},
        // paging: 1-based, 0 served as 1, past the end gives nothing
        {"select * from Invoice order by Id startposition 2 maxresults 1", {"130"}},
        {"select * from Invoice order by Id startposition 0 maxresults 1", {"129"}},
        {"select * from Invoice startposition 9", {}},
        {"select * from Invoice where DocNumber = 'nope'", {}},
        // refused: parse errors (4000) and validation errors (4001)
        {"select * from Invoice where DocNumber = 'a' or DocNumber = 'b'", {}, "4000"},
        {"select * from Invoice where DocNumber = 'Amy''s'", {}, "4000"},
        {"select * from Invoice where TotalAmt between 1 and 2", {}, "4000"},
        {"select * from Invoice where DocNumber = %27x%27", {}, "4000"},
        {"select * from Invoice where DocNumber = 'x", {}, "4000"},
        {"select * from Invoice startposition -1", {}, "4000"},
        {"select * from Invoice maxresults 1 startposition 2", {}, "4000"},
        {"select * Invoice", {}, "4000"},
        {"select * from Invoice where PrivateNote = 'x'", {}, "4001"},
        {"select * from Invoice where Foo = 'x'", {}, "4001"},
        {"select * from Invoice order by Foo", {}, "4001"},
        {"select * from Invoices", {}, "4001"},
        {"select * from Invoice maxresults 0", {}, "4001"},
        {"select * from Invoice maxresults 1001", {}, "4001"},
        {"select * from Invoice where CustomerRef.name = 'Amy'", {}, "4001"},
    };
    for (const Case& c : cases) {
        // Adds the statement to any failure message, since all rows share the same checks. These
        // are EXPECT checks, so one failing row does not stop the rest.
        SCOPED_TRACE(c.statement);
        try {
            const Json response = run(c.statement);
            // Reached only when nothing was thrown, so a row that expects a fault code fails here.
            EXPECT_STREQ(c.code, "") << "accepted, but the service refuses it";
            // The answer uses the canonical entity name whatever the case in the statement.
            // Leaving out the first letter matches both Invoice and invoice; a spelling such as
            // INVOICE would be taken for Customer, so new invoice rows should keep the other
            // letters in lower case.
            const std::string entity =
                std::string(c.statement).find("nvoice") != std::string::npos ? "Invoice" : "Customer";
            EXPECT_EQ(ids_of(response, entity), c.ids);
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status, 400);
            // A row that expects success has the code "", so an unexpected fault fails this
            // comparison and prints its body. Parse and validation faults share status 400 and
            // differ only in this code.
            EXPECT_EQ(e.body["Fault"]["Error"][0]["code"].get<std::string>(), c.code) << e.body.dump();
        }
    }
}

TEST(Query, AnswersInTheServiceEnvelope) {
    // A page names the entity canonically and counts the page only.
    const Json page = run("select * from invoice where Balance > '0' maxresults 1");
    // The expected text is parsed and dumped again so that both sides get the same formatting. Two
    // invoices match, 130 and 131; the page holds only the first in store order, INVOICES[0],
    // hence maxResults 1.
    EXPECT_EQ(
        page.dump(),
        Json::parse(R"({"Invoice": [)" + INVOICES[0].dump() + R"(], "startPosition": 1, "maxResults": 1})").dump());
    // Nothing selected: no entity member and no counters at all.
    EXPECT_EQ(run("select * from Invoice where DocNumber = 'nope'").dump(), "{}");
    // COUNT(*) counts everything the WHERE selects, whatever the paging.
    EXPECT_EQ(run("select count(*) from Invoice where Balance > '0' maxresults 1").dump(), R"({"totalCount":2})");
    // A field list comes back sparse.
    const Json sparse = run("select Id, DocNumber from Invoice where Id = '130'")["Invoice"][0];
    EXPECT_EQ(sparse["sparse"], true);
    EXPECT_EQ(sparse["DocNumber"], "M12-0001");
    // Invoice 130 has a TotalAmt of 362.07, so its absence shows that the field list was applied.
    EXPECT_FALSE(sparse.contains("TotalAmt"));
}

// The unescaped apostrophe in Amy's closes the literal after Amy, and the parser then meets s as
// an identifier. Counting from 1, the opening quote is at column 44, the closing one at 48 and the
// s at 49.
TEST(Query, ParseErrorsNameWhatTheParserMet) {
    try {
        parse_query("select * from Customer where DisplayName = 'Amy's Bird'");
        // Without this, a statement that was wrongly accepted would let the test pass with nothing
        // checked.
        FAIL() << "accepted";
    } catch (const ApiError& e) {
        const std::string detail = e.body["Fault"]["Error"][0]["Detail"];
        // A result of 0 from rfind with start 0 means the detail begins with this text. What
        // follows is checked only for the heading of the expected tokens, so the list itself may
        // change.
        EXPECT_EQ(detail.rfind("QueryParserError: Encountered \" <IDENTIFIER> \"s \"\" at line 1, column 49.", 0), 0u)
            << detail;
        EXPECT_NE(detail.find("Was expecting one of:"), std::string::npos);
        EXPECT_EQ(e.body["Fault"]["Error"][0]["Message"], "Error parsing query");
    }
}

} // namespace
} // namespace sandbox
