/*
 * Runs a qbo::Client against a fake transport that hands out queued answers in order and records
 * what was sent, so requests, parsing, failures and retries are checked without a network. A test
 * queues its answers first, builds the client from the fake and a Recorder's retry policy, makes
 * its calls, and then reads the recorded requests and waits. The order of queued answers must
 * match the order in which the client sends, retries included. Tables of cases build a new fake,
 * recorder and client per row, so that counts and indexes start from zero.
 */
#include "qbo/client.hpp"

#include "http_fake_transport.hpp"
#include "wexlib/service_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using qbo::Json;
using qbo::Record;
using testing_support::FakeTransport;

constexpr const char* HOST = "https://qbo.test";
// Must stay equal to HOST plus the API path plus the company number that make_client passes. The
// expected URLs are built from this constant, so a change to one of the three without the others
// fails the request tests.
constexpr const char* BASE = "https://qbo.test/v3/company/9341/";
// A distinctive text, because the failure tests search the error messages for it to prove that the
// token does not leak into them.
constexpr const char* TOKEN = "secret-access-token";

// Several tests depend on details here: Id 130, the order of the five members, the exact balance,
// and the "time" member that stands beside the record and must not end up inside it.
const char* INVOICE_ANSWER =
    R"({"Invoice":{"Id":"130","SyncToken":"2","CustomerRef":{"value":"24","name":"Sonnenschein"},"Balance":362.07,"domain":"QBO"},"time":"2026-03-02T10:48:27.082-08:00"})";

// Stands in for real waiting: the policy's sleep function notes the requested seconds and returns
// at once, so retry tests finish immediately and can compare the exact waits.
struct Recorder {
    std::vector<double> sleeps;
    // The number counts all sends, the first one included, so 4 allows at most three waits.
    qbo::RetryPolicy policy(int attempts = 4) {
        qbo::RetryPolicy p;
        p.max_attempts = attempts;
        // The lambda holds a pointer to this recorder. The recorder must therefore outlive the
        // client and stay where it is; the tests ensure this by declaring it before the client.
        p.sleep = [this](double s) { sleeps.push_back(s); };
        return p;
    }
};

// The transport goes in by reference, and the tests read fake.requests from the same object after
// the call. A copy here would leave the test looking at an empty list.
qbo::Client make_client(FakeTransport& fake, qbo::RetryPolicy policy, const std::string& host = HOST) {
    return qbo::Client({host, "9341", TOKEN}, fake, std::move(policy));
}

// Balance is there on purpose: a save must send it, while delete and void must leave it out of the
// body. The member order also matters, since bodies are compared as text.
Record invoice(const char* id = "130", const char* sync = "2") {
    return Record("Invoice", Json {{"Id", id}, {"SyncToken", sync}, {"Balance", 10}});
}

// The URL with the requestid value replaced by {rid}; rid receives the value.
std::string without_request_id(const std::string& url, std::string& rid) {
    // Random ids would make URLs impossible to compare, so the value is cut out and returned
    // separately. For example "invoice?requestid=ab-1&minorversion=75" gives
    // "invoice?requestid={rid}&minorversion=75" and rid "ab-1". The match stops at the next "&",
    // which keeps later parameters in the comparison.
    std::smatch m;
    static const std::regex pattern("requestid=([^&]*)");
    // A URL with no request id comes back unchanged and rid keeps its old value, so callers start
    // with an empty string.
    if (!std::regex_search(url, m, pattern)) return url;
    rid = m[1];
    return std::string(m.prefix()) + "requestid={rid}" + std::string(m.suffix());
}

// One row per operation, with the whole request spelled out: method, URL, three headers and body.
// The comparison is textual, so parameter order, percent encoding and JSON member order are all
// part of what is fixed here.
TEST(QboClientRequests, EachOperationSendsTheServiceForm) {
    struct Case {
        const char* name;
        std::function<void(qbo::Client&)> call;
        const char* answer;
        const char* method;
        std::string url;
        const char* accept;
        const char* content_type;
        const char* body;
    };
    // Gathers the characters that a query string would misread if they went out raw: "+" would be
    // taken for a space, "&" and "=" would split the parameter, and "%" would start an escape. The
    // doubled backslash is one backslash in the statement, hence %5C%27 in the expected URL.
    const std::string statement = "select * from Customer where DisplayName = 'A+B %&= Ltd' and x < 'Amy\\'s'";
    // In the url column, {rid} does two jobs: it marks where the request id stands, and it tells
    // the loop below that this row must carry one. GET rows have no such mark.
    std::vector<Case> cases = {
        {"get", [](qbo::Client& c) { c.get("Invoice", "130"); }, INVOICE_ANSWER, "GET",
         std::string(BASE) + "invoice/130?minorversion=75", "application/json", "", ""},
        {"get id as typed, encoded", [](qbo::Client& c) { c.get("SalesReceipt", "1/2 ?"); },
         R"({"SalesReceipt":{"Id":"1"}})", "GET", std::string(BASE) + "salesreceipt/1%2F2%20%3F?minorversion=75",
         "application/json", "", ""},
        {"query", [&](qbo::Client& c) { c.query("Customer", statement); }, R"({"QueryResponse":{}})", "GET",
         std::string(BASE) +
             "query?query=select%20%2A%20from%20Customer%20where%20DisplayName%20%3D%20%27A%2BB%20%25%26%3D%20Ltd%27"
             "%20and%20x%20%3C%20%27Amy%5C%27s%27&minorversion=75",
         "application/json", "", ""},
        {"create",
         [](qbo::Client& c) {
             c.save(Record("Customer", Json {{"DisplayName", "Zoë"}}));
         },
         R"({"Customer":{"Id":"58"}})", "POST", std::string(BASE) + "customer?requestid={rid}&minorversion=75",
         "application/json", "application/json", "{\"DisplayName\":\"Zoë\"}"},
        {"update", [](qbo::Client& c) { c.save(invoice()); }, INVOICE_ANSWER, "POST",
         std::string(BASE) + "invoice?requestid={rid}&minorversion=75", "application/json", "application/json",
         R"({"Id":"130","SyncToken":"2","Balance":10})"},
        {"delete", [](qbo::Client& c) { c.remove(invoice("33", "3")); }, R"({"Invoice":{"status":"Deleted"}})", "POST",
         std::string(BASE) + "invoice?operation=delete&requestid={rid}&minorversion=75", "application/json",
         "application/json", R"({"Id":"33","SyncToken":"3"})"},
        {"void invoice", [](qbo::Client& c) { c.void_record(invoice("129", "0")); }, INVOICE_ANSWER, "POST",
         std::string(BASE) + "invoice?operation=void&requestid={rid}&minorversion=75", "application/json",
         "application/json", R"({"Id":"129","SyncToken":"0"})"},
        {"void payment",
         [](qbo::Client& c) {
             // Payments are voided through an update with include=void and a sparse body, not
             // through operation=void as invoices are. TotalAmt must not appear in the body: Id,
             // SyncToken and the sparse flag are all that is sent.
             c.void_record(Record("Payment", Json {{"Id", "33"}, {"SyncToken", "1"}, {"TotalAmt", 5}}));
         },
         R"({"Payment":{}})", "POST",
         std::string(BASE) + "payment?operation=update&include=void&requestid={rid}&minorversion=75",
         "application/json", "application/json", R"({"Id":"33","SyncToken":"1","sparse":true})"},
        {"void sales receipt",
         [](qbo::Client& c) {
             // Sales receipts take the same form as payments.
             c.void_record(Record("SalesReceipt", Json {{"Id", "7"}, {"SyncToken", "4"}}));
         },
         R"({"SalesReceipt":{}})", "POST",
         std::string(BASE) + "salesreceipt?operation=update&include=void&requestid={rid}&minorversion=75",
         "application/json", "application/json", R"({"Id":"7","SyncToken":"4","sparse":true})"},
        {"void journal entry",
         [](qbo::Client& c) {
             // Journal entries go back to the invoice form, without the sparse flag. The answer
             // holds no JournalEntry member, so this row also shows that a void succeeds without
             // getting the record back.
             c.void_record(Record("JournalEntry", Json {{"Id", "9"}, {"SyncToken", "0"}}));
         },
         R"({"BatchItemResponse":[]})", "POST",
         std::string(BASE) + "journalentry?operation=void&requestid={rid}&minorversion=75", "application/json",
         "application/json", R"({"Id":"9","SyncToken":"0"})"},
        {"pdf", [](qbo::Client& c) { c.pdf(invoice()); }, "%PDF-1.4 x", "GET",
         std::string(BASE) + "invoice/130/pdf?minorversion=75", "application/pdf", "", ""},
        {"report",
         [](qbo::Client& c) {
             // The report name keeps its capitals in the path, whereas entity names are
             // lower-cased. The parameters keep the given order and minorversion comes last.
             c.report("ProfitAndLoss", {{"start_date", "2025-01-01"}, {"end_date", "2025-12-31"}});
         },
         R"({"Header":{"ReportName":"ProfitAndLoss"}})", "GET",
         std::string(BASE) + "reports/ProfitAndLoss?start_date=2025-01-01&end_date=2025-12-31&minorversion=75",
         "application/json", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        fake.answer(200, c.answer);
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy());
        c.call(client);
        // Has to be an ASSERT, since the next line indexes the list. It also shows that one call
        // makes exactly one request.
        ASSERT_EQ(fake.requests.size(), 1u);
        const auto& sent = fake.requests[0];
        std::string rid;
        EXPECT_EQ(sent.method, c.method);
        // This also catches a read that wrongly carries a request id: its URL would then contain
        // {rid}, which the expected text lacks.
        EXPECT_EQ(without_request_id(sent.url, rid), c.url);
        if (c.url.find("{rid}") != std::string::npos) {
            // The pattern is a version 4 UUID in lower case: the third group begins with 4 and the
            // fourth with 8, 9, a or b. The whole id must match, not just a part of it.
            EXPECT_TRUE(std::regex_match(
                rid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << rid;
        }
        EXPECT_EQ(FakeTransport::header(sent, "Accept"), c.accept);
        EXPECT_EQ(FakeTransport::header(sent, "Content-Type"), c.content_type);
        EXPECT_EQ(FakeTransport::header(sent, "Authorization"), std::string("Bearer ") + TOKEN);
        EXPECT_EQ(sent.body, c.body);
    }
}

// The id belongs to the call and not to the content: two saves of an identical record must differ,
// or the second could be taken for a repeat of the first. A retry inside one call is the opposite
// case and keeps its id.
TEST(QboClientRequests, EveryWriteGetsItsOwnRequestId) {
    FakeTransport fake;
    fake.answer(200, INVOICE_ANSWER).answer(200, INVOICE_ANSWER);
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    client.save(invoice());
    client.save(invoice());
    std::string first, second;
    without_request_id(fake.requests[0].url, first);
    without_request_id(fake.requests[1].url, second);
    // Needed beside the next check, because an empty first id would also differ from a filled
    // second one.
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
}

TEST(QboClientAnswers, RecordsKeepTheServiceMemberOrder) {
    FakeTransport fake;
    // The four answers serve the get and the three queries below in this order; moving a call
    // means moving its answer.
    fake.answer(200, INVOICE_ANSWER);
    fake.answer(
        200,
        R"({"QueryResponse":{"Invoice":[{"Id":"2","Balance":1},{"Id":"1","Balance":0.5}],"startPosition":1,"maxResults":2},"time":"t"})");
    fake.answer(200, R"({"QueryResponse":{},"time":"t"})");
    fake.answer(200, R"({"QueryResponse":{"totalCount":31},"time":"t"})");
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());

    Record got = client.get("Invoice", "130");
    EXPECT_EQ(got.entity(), "Invoice");
    // This is the order of the JSON text, not the alphabetical one, which would put Balance first.
    // A JSON type that sorts its keys would fail here.
    EXPECT_EQ(got.member_names(), (std::vector<std::string> {"Id", "SyncToken", "CustomerRef", "Balance", "domain"}));
    // Exact comparison of doubles works here because both sides come from the same decimal literal
    // without arithmetic in between.
    EXPECT_EQ(got.member("Balance").get<double>(), 362.07);
    EXPECT_TRUE(got.member("Absent").is_null());

    // A statement run on the customer type that selects invoices gives invoice records.
    auto records = client.query("Customer", "select * from Invoice");
    // Guards the two indexes below. The records take their entity from the member name in the
    // answer, "Invoice", rather than from the "Customer" argument, and stay in answer order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entity(), "Invoice");
    EXPECT_EQ(records[0].member("Id"), "2");
    EXPECT_EQ(records[1].member("Id"), "1");

    // Two ways to have no records: a QueryResponse with nothing in it, and one that holds just a
    // count. The number in totalCount must not be mistaken for a record list, and neither case is
    // an error.
    EXPECT_TRUE(client.query("Invoice", "select * from Invoice where Id = '0'").empty());
    EXPECT_TRUE(client.query("Invoice", "select count(*) from Invoice").empty());
}

// Replacing SyncToken leaves it in second place, while the new member Active goes to the end.
// Names and order both count, because a saved record is written out in this order.
TEST(QboClientAnswers, SetMemberKeepsPlaceOrAppends) {
    Record record = invoice();
    record.set_member("SyncToken", "3");
    record.set_member("Active", false);
    EXPECT_EQ(record.member_names(), (std::vector<std::string> {"Id", "SyncToken", "Balance", "Active"}));
    EXPECT_EQ(record.member("SyncToken"), "3");
    // A record must be built from a JSON object; an array is refused when the record is
    // constructed, before anything could be sent.
    EXPECT_THROW(Record("Invoice", Json::array()), std::invalid_argument);
}

TEST(QboClientAnswers, PdfBytesComeBackUntouched) {
    // The zero byte, the bytes that are not valid UTF-8 and the mixed line ends would each be
    // damaged by handling the document as text.
    const char raw[] = "%PDF-1.7\n\0\xff\xfe binary\r\n%%EOF";
    // The explicit length keeps what follows the embedded zero byte, where building from the
    // pointer alone would stop. The minus one drops the terminator that the literal adds.
    std::string bytes(raw, sizeof raw - 1);
    FakeTransport fake;
    fake.answer(200, bytes, {{"Content-Type", "application/pdf"}});
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    EXPECT_EQ(client.pdf(invoice()), bytes);
}

// One value per exception class that the failure table tells apart, so that a row can name its
// expected class as plain data.
enum class Kind { authorization, not_found, validation, service_failure };

// The message is built from the fault as "Message: Detail". If the detail already begins with the
// message, the detail stands alone, as in "Object Not Found : Something you're trying...". Several
// errors are joined with "; ", and an error whose two texts are equal is printed once. The same
// rules hold for capitalised JSON, lowercase JSON and XML.
TEST(QboClientFailures, EveryErrorBodyGivesTheServiceMessage) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        Kind kind;
        std::string message;
    };
    // The error code picks the class, not the fault's type: 610, 4001 and 5010 all arrive as
    // ValidationFault but give three different kinds. An answer without a fault becomes "HTTP
    // status N", followed by what text can be found: the HTML title, the body text with runs of
    // spaces reduced to one, the first line of plain text, or the "error" member. A bare 404 is a
    // service failure, since no 610 says that the object is absent.
    const std::vector<Case> cases = {
        {"not found", 400,
         R"({"Fault":{"Error":[{"Message":"Object Not Found","Detail":"Object Not Found : Something you're trying to use has been made inactive.","code":"610","element":""}],"type":"ValidationFault"},"time":"t"})",
         Kind::not_found, "Object Not Found : Something you're trying to use has been made inactive."},
        {"query parser", 400,
         R"({"Fault":{"Error":[{"Message":"Error parsing query","Detail":"QueryParserError: Encountered \" \"s \"\" at line 1, column 52.","code":"4000"}],"type":"ValidationFault"}})",
         Kind::validation, "Error parsing query: QueryParserError: Encountered \" \"s \"\" at line 1, column 52."},
        {"query validation", 400,
         R"({"Fault":{"Error":[{"Message":"Invalid query","Detail":"QueryValidationError: property 'PrivateNote' is not queryable","code":"4001"}],"type":"ValidationFault"}})",
         Kind::validation, "Invalid query: QueryValidationError: property 'PrivateNote' is not queryable"},
        {"stale object", 400,
         R"({"Fault":{"Error":[{"Message":"Stale Object Error","Detail":"Stale Object Error : You and Craig Carlson were working on this at the same time.","code":"5010","element":""}],"type":"ValidationFault"}})",
         Kind::service_failure, "Stale Object Error : You and Craig Carlson were working on this at the same time."},
        {"several errors", 400,
         R"({"Fault":{"Error":[{"Message":"Required param missing, need to supply the required value for the API","Detail":"Required parameter Line is missing in the request","code":"2020","element":"Line"},{"Message":"CustomerRef is required","Detail":"CustomerRef is required","code":"6560"}],"type":"ValidationFault"}})",
         Kind::service_failure,
         "Required param missing, need to supply the required value for the API: Required parameter Line is missing in "
         "the request; CustomerRef is required"},
        {"lowercase 401", 401,
         R"({"warnings":null,"intuitObject":null,"fault":{"error":[{"message":"message=AuthenticationFailed; errorCode=003200; statusCode=401","detail":"Malformed bearer token: too short or too long","code":"3200","element":null}],"type":"AUTHENTICATION"},"report":null,"queryResponse":null,"batchItemResponse":[],"time":1792156503951,"status":null})",
         Kind::authorization,
         "message=AuthenticationFailed; errorCode=003200; statusCode=401: Malformed bearer token: too short or too "
         "long"},
        {"lowercase 403", 403,
         R"({"warnings":null,"fault":{"error":[{"message":"message=AuthorizationFailed; errorCode=003100; statusCode=403","detail":null,"code":"3100","element":null}],"type":"SERVICE"},"time":1792156503951})",
         Kind::authorization, "message=AuthorizationFailed; errorCode=003100; statusCode=403"},
        {"lowercase 429", 429,
         R"({"warnings":null,"fault":{"error":[{"message":"message=ThrottleExceeded; errorCode=003001; statusCode=429","detail":"The request limit was reached.  Try again later","code":"3001","element":null}],"type":"SERVICE"},"time":1792156503951})",
         Kind::service_failure,
         "message=ThrottleExceeded; errorCode=003001; statusCode=429: The request limit was reached.  Try again later"},
        {"xml 429", 429,
         "<IntuitResponse time=\"2026-03-02T22:45:22.933-08:00\" xmlns=\"http://schema.intuit.com/finance/v3\">\n"
         "  <Fault type=\"SERVICE\"><Error code=\"3001\">\n"
         "    <Message>message=ThrottleExceeded; errorCode=003001; statusCode=429</Message>\n"
         "    <Detail>The request limit was reached.  Try again later</Detail>\n"
         "  </Error></Fault>\n</IntuitResponse>",
         Kind::service_failure,
         "message=ThrottleExceeded; errorCode=003001; statusCode=429: The request limit was reached.  Try again later"},
        {"xml 401", 401,
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><IntuitResponse xmlns="http://schema.intuit.com/finance/v3" time="t"><Fault type="AuthenticationFault"><Error code="100"><Message>General Authentication Error</Message><Detail>AuthenticationErrorGeneral: SRV-110-Authentication Failure , statusCode: 401</Detail></Error></Fault></IntuitResponse>)",
         Kind::authorization,
         "General Authentication Error: AuthenticationErrorGeneral: SRV-110-Authentication Failure , statusCode: 401"},
        {"xml fault with entities", 400,
         R"(<IntuitResponse><Fault type="ValidationFault"><Error code="610" element=""><Message>Object Not Found</Message><Detail>Tom &amp; Jerry&#39;s &lt;id&gt;</Detail></Error></Fault></IntuitResponse>)",
         Kind::not_found, "Object Not Found: Tom & Jerry's <id>"},
        {"html 503", 503,
         "<html><head><title>503 Service Unavailable</title></head><body><h2>Service Unavailable</h2></body></html>",
         Kind::service_failure, "HTTP status 503: 503 Service Unavailable"},
        {"html without title", 502, "<html><body><h2>Bad   Gateway</h2>\n</body></html>", Kind::service_failure,
         "HTTP status 502: Bad Gateway"},
        {"empty 425", 425, "", Kind::service_failure, "HTTP status 425"},
        {"plain text 404", 404, "Not Found\nmore", Kind::service_failure, "HTTP status 404: Not Found"},
        {"oauth-style json 400", 400, R"({"error":"invalid_request"})", Kind::service_failure,
         "HTTP status 400: invalid_request"},
        {"fault inside 200", 200,
         R"({"Fault":{"Error":[{"Message":"An application error has occurred while processing your request","Detail":"System Failure Error: Could not find resource for relative","code":"10000"}],"type":"SystemFault"},"time":"t"})",
         Kind::service_failure,
         "An application error has occurred while processing your request: System Failure Error: Could not find "
         "resource for relative"},
        {"fault inside query response", 200,
         R"({"QueryResponse":{"Fault":{"Error":[{"Message":"Invalid query","code":"4001"}]}}})", Kind::validation,
         "Invalid query"},
        {"200 not json", 200, "<html><body>maintenance</body></html>", Kind::service_failure,
         "QuickBooks Online sent an answer that is not JSON (HTTP status 200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        fake.answer(c.status, c.body, {{"intuit_tid", "1-abc"}});
        Recorder recorder;
        // A single attempt, because rows such as 429 and 503 would otherwise be retried and the
        // fake has one answer queued per row.
        qbo::Client client = make_client(fake, recorder.policy(1));
        // The row's name chooses the call: one containing "query" runs a query, the rest a get.
        // Renaming a row can therefore change what it tests, and "fault inside query response"
        // depends on this.
        bool query = std::string(c.name).find("query") != std::string::npos;
        try {
            if (query)
                client.query("Invoice", "select * from Invoice");
            else
                client.get("Invoice", "130");
            // Reached when the call returns normally, which would otherwise let the row pass
            // without checking anything.
            ADD_FAILURE() << "no failure";
        } catch (const qbo::QboError& e) {
            // The narrower classes are asked for before ServiceFailure, so a class derived from it
            // would still be reported under its own kind. An error of none of these classes
            // becomes -1, which equals no expected kind and fails the check.
            Kind kind = dynamic_cast<const qbo::AuthorizationError*>(&e)    ? Kind::authorization
                        : dynamic_cast<const qbo::ObjectNotFoundError*>(&e) ? Kind::not_found
                        : dynamic_cast<const qbo::ValidationError*>(&e)     ? Kind::validation
                        : dynamic_cast<const qbo::ServiceFailure*>(&e)      ? Kind::service_failure
                                                                            : Kind(-1);
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos);
            // Leaves out one row, the 200 answer that is not JSON: nothing is claimed about its
            // tracking id. Faults in lowercase bodies are still covered, because their status is
            // not 200.
            if (c.status != 200 || c.body.find("Fault") != std::string::npos) {
                EXPECT_EQ(e.intuit_tid(), "1-abc");
            }
        }
    }
}

// Valid JSON with status 200 but without the expected member is reported as a KeyError naming that
// member: the entity for a get, QueryResponse for a query. An empty QueryResponse is different and
// simply yields no records.
TEST(QboClientFailures, AnswerWithoutTheRecordIsAMissingKey) {
    FakeTransport fake;
    fake.answer(200, R"({"time":"t"})");
    fake.answer(200, R"({"time":"t"})");
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy(1));
    try {
        client.get("Invoice", "130");
        ADD_FAILURE() << "no failure";
    } catch (const wexlib::KeyError& e) {
        EXPECT_EQ(e.key(), "Invoice");
    }
    try {
        client.query("Invoice", "select * from Invoice");
        ADD_FAILURE() << "no failure";
    } catch (const wexlib::KeyError& e) {
        EXPECT_EQ(e.key(), "QueryResponse");
    }
}

TEST(QboClientFailures, ValidationIsNoKindOfServiceFailure) {
    // Checked at compile time. A handler for ServiceFailure does not catch a ValidationError, so
    // callers that want both must name both or catch their common base, wexlib::ServiceError.
    static_assert(!std::is_base_of_v<qbo::ServiceFailure, qbo::ValidationError>);
    static_assert(std::is_base_of_v<wexlib::ServiceError, qbo::ValidationError>);
}

// The three queued answers match the three pdf calls in order. They cover a fault with an error
// status, a fault inside a 200, and a 200 that holds neither a fault nor a PDF.
TEST(QboClientFailures, PdfPathAnswersFaultsAndNonPdf) {
    FakeTransport fake;
    fake.answer(400, R"({"Fault":{"Error":[{"Message":"Object Not Found","code":"610"}]}})");
    // The 500 here is the fault's own code, not the HTTP status. The body has to be examined for a
    // fault even though the status reports success and the caller expects a PDF.
    fake.answer(200, R"({"Fault":{"Error":[{"Message":"Unsupported Operation","code":"500"}]}})");
    fake.answer(200, "hello", {{"Content-Type", "text/plain"}});
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy(1));
    EXPECT_THROW(client.pdf(invoice()), qbo::ObjectNotFoundError);
    EXPECT_THROW(client.pdf(invoice()), qbo::ServiceFailure);
    try {
        client.pdf(invoice());
        ADD_FAILURE();
    } catch (const qbo::ServiceFailure& e) {
        EXPECT_STREQ(e.what(), "QuickBooks Online sent no PDF document for Invoice 130");
    }
}

TEST(QboClientFailures, TokenGoesOnlyToHttpsOrLoopback) {
    // One host has plain http to a remote name, the other a scheme that is not http at all. The
    // call must fail before the transport is used, since the request would already carry the
    // token.
    for (const char* host : {"http://quickbooks.example.com", "ftp://qbo.test"}) {
        FakeTransport fake;
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy(), host);
        EXPECT_THROW(client.get("Invoice", "1"), wexlib::ServiceError) << host;
        EXPECT_TRUE(fake.requests.empty());
    }
    FakeTransport fake;
    fake.answer(200, INVOICE_ANSWER);
    Recorder recorder;
    // Plain http is accepted for a loopback address. The trailing slash checks the joining of host
    // and path: the URL must not contain a double slash before "v3".
    qbo::Client client = make_client(fake, recorder.policy(), "http://127.0.0.1:8085/");
    client.get("Invoice", "130");
    EXPECT_EQ(fake.requests.at(0).url, "http://127.0.0.1:8085/v3/company/9341/invoice/130?minorversion=75");
}

TEST(QboClientFailures, NetworkFailurePassesOut) {
    FakeTransport fake; // no answer queued: the fake throws NetworkError
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    EXPECT_THROW(client.get("Invoice", "1"), wexlib::NetworkError);
    // Four attempts were allowed, yet one request was made, so this failure does not count as
    // transient. The fake records the request before it throws.
    EXPECT_EQ(fake.requests.size(), 1u);
}

const char* LOWER_429 =
    R"({"fault":{"error":[{"message":"message=ThrottleExceeded; errorCode=003001; statusCode=429","code":"3001"}],"type":"SERVICE"}})";

TEST(QboClientRetries, ThrottledAnswerWaitsRetryAfterThenSucceeds) {
    FakeTransport fake;
    fake.answer(429, LOWER_429, {{"Retry-After", "2"}}).answer(200, INVOICE_ANSWER);
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    EXPECT_EQ(client.get("Invoice", "130").member("Id"), "130");
    EXPECT_EQ(fake.requests.size(), 2u);
    // The header replaces the computed wait: without it the first wait would be 1 second.
    EXPECT_EQ(recorder.sleeps, (std::vector<double> {2.0}));
}

TEST(QboClientRetries, UnavailableExhaustsTheBudgetWithDoublingWaits) {
    FakeTransport fake;
    // One answer more than the budget allows. A client that tried too often would show up as a
    // fifth request instead of running into an empty queue.
    for (int i = 0; i < 5; ++i)
        fake.answer(503, "<html><title>Service Unavailable</title></html>");
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy(4));
    try {
        client.query("Invoice", "select * from Invoice");
        ADD_FAILURE();
    } catch (const qbo::ServiceFailure& e) {
        EXPECT_STREQ(e.what(), "HTTP status 503: Service Unavailable");
    }
    EXPECT_EQ(fake.requests.size(), 4u);
    // Four sends have three gaps between them, so the waits are 1, 2 and 4 seconds. There is no
    // wait after the last refusal; its error goes straight to the caller.
    EXPECT_EQ(recorder.sleeps, (std::vector<double> {1.0, 2.0, 4.0}));
}

TEST(QboClientRetries, WaitsAreCapped) {
    FakeTransport fake;
    // With the cap at 3, the header's 120 becomes 3. The 502 has no header and waits 2, not 1, so
    // the earlier wait counted in the doubling although a header set its length. The last header
    // is a date instead of a number of seconds; the expected 3 is what the doubled wait of 4
    // becomes under the cap.
    fake.answer(429, LOWER_429, {{"Retry-After", "120"}})
        .answer(502, "")
        .answer(504, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})
        .answer(200, INVOICE_ANSWER);
    Recorder recorder;
    qbo::RetryPolicy policy = recorder.policy(4);
    policy.max_delay_seconds = 3;
    qbo::Client client = make_client(fake, policy);
    client.get("Invoice", "130");
    EXPECT_EQ(recorder.sleeps, (std::vector<double> {3.0, 2.0, 3.0}));
}

TEST(QboClientRetries, RetriedWriteRepeatsItsRequestId) {
    FakeTransport fake;
    // Throttling as 403 with code 3001 (and in XML) is retried like a 429.
    fake.answer(
            403,
            R"(<IntuitResponse><Fault type="SERVICE"><Error code="3001"><Message>message=ThrottleExceeded</Message></Error></Fault></IntuitResponse>)")
        .answer(503, "")
        .answer(200, INVOICE_ANSWER);
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    // A single save that takes three sends. The repeated id lets the service recognise a write it
    // may already have carried out, so a retry after a lost or failed answer does not create a
    // second one.
    client.save(invoice());
    ASSERT_EQ(fake.requests.size(), 3u);
    std::string rid0, rid1, rid2;
    without_request_id(fake.requests[0].url, rid0);
    without_request_id(fake.requests[1].url, rid1);
    without_request_id(fake.requests[2].url, rid2);
    EXPECT_FALSE(rid0.empty());
    EXPECT_EQ(rid0, rid1);
    EXPECT_EQ(rid0, rid2);
    EXPECT_EQ(fake.requests[0].body, fake.requests[2].body);
}

TEST(QboClientRetries, RefusalsAreNeverRetried) {
    // Code 3100 is a refusal of permission, while a 403 with code 3001 is throttling and is
    // retried. The status alone therefore cannot decide.
    const std::vector<std::pair<long, std::string>> refusals = {
        {400, R"({"Fault":{"Error":[{"Message":"Stale Object Error","code":"5010"}]}})"},
        {401, R"({"fault":{"error":[{"message":"message=AuthenticationFailed","code":"3200"}]}})"},
        {403, R"({"fault":{"error":[{"message":"message=AuthorizationFailed","code":"3100"}]}})"},
    };
    for (const auto& [status, body] : refusals) {
        FakeTransport fake;
        // The success waiting behind the refusal makes a wrong retry visible: the save would
        // succeed and no exception would be thrown. No reauthorizer is set, so the 401 ends the
        // call as well.
        fake.answer(status, body).answer(200, INVOICE_ANSWER);
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy());
        EXPECT_THROW(client.save(invoice()), qbo::QboError) << status;
        EXPECT_EQ(fake.requests.size(), 1u) << status;
        EXPECT_TRUE(recorder.sleeps.empty());
    }
}

// A 500, a reset connection or no byte in time: reads and writes with a requestid (every
// write varmo sends) are sent again; a failure that is not transient (DNS, TLS) is not.
TEST(QboClientRetries, TransientFailuresOfRepeatableCallsAreRetried) {
    // The first function queues the failure, and the loop adds a good answer behind it. Passing
    // true to no_answer makes the failure a transient one.
    struct Case {
        const char* name;
        std::function<void(FakeTransport&)> first;
        std::function<void(qbo::Client&)> call;
        std::size_t requests;
    } cases[] = {
        {"get after 500", [](FakeTransport& f) { f.answer(500, ""); }, [](qbo::Client& c) { c.get("Invoice", "130"); },
         2},
        {"save after 500", [](FakeTransport& f) { f.answer(500, ""); }, [](qbo::Client& c) { c.save(invoice()); }, 2},
        {"get after a reset", [](FakeTransport& f) { f.no_answer(true); },
         [](qbo::Client& c) { c.get("Invoice", "130"); }, 2},
        {"save after a reset", [](FakeTransport& f) { f.no_answer(true); }, [](qbo::Client& c) { c.save(invoice()); },
         2},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        c.first(fake);
        fake.answer(200, INVOICE_ANSWER);
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy());
        EXPECT_NO_THROW(c.call(client)) << c.name;
        EXPECT_EQ(fake.requests.size(), c.requests) << c.name;
        EXPECT_EQ(recorder.sleeps, std::vector<double> {1.0}) << c.name;
    }
    FakeTransport fake;
    // The counterpart to the rows above: passing false makes the failure permanent, and the good
    // answer queued behind it must stay unused.
    fake.no_answer(false).answer(200, INVOICE_ANSWER);
    Recorder recorder;
    qbo::Client client = make_client(fake, recorder.policy());
    EXPECT_THROW(client.get("Invoice", "130"), wexlib::NetworkError);
    EXPECT_EQ(fake.requests.size(), 1u);
}

// A 401 with WWW-Authenticate: one refresh, the request once more with the new token; a
// second refusal ends the call and is remembered for the message.
TEST(QboClientRetries, AnEndedAccessTokenIsRefreshedOnce) {
    const std::vector<wexlib::http::Header> challenge = {{"WWW-Authenticate", "Bearer realm=\"Intuit\""}};
    const std::string refused = R"({"fault":{"error":[{"message":"message=AuthenticationFailed","code":"3200"}]}})";
    // Both runs start with the same refusal and differ in the second answer, so they share the
    // checks on the refresh count and the resent token.
    for (bool second_refused : {false, true}) {
        FakeTransport fake;
        fake.answer(401, refused, challenge);
        if (second_refused)
            fake.answer(401, refused, challenge);
        else
            fake.answer(200, INVOICE_ANSWER);
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy());
        int refreshes = 0;
        // The client calls this to obtain a new token and uses the returned text for the repeated
        // request. The counter is captured by reference, so it must outlive the calls made on the
        // client.
        client.set_reauthorizer([&] {
            ++refreshes;
            return std::string("fresh-token");
        });
        if (second_refused)
            EXPECT_THROW(client.get("Invoice", "130"), qbo::AuthorizationError);
        else
            EXPECT_NO_THROW(client.get("Invoice", "130"));
        // The count stays at one even when the new token is refused too. Without that limit, a
        // token the service keeps rejecting would cause an endless cycle of refreshes.
        EXPECT_EQ(refreshes, 1);
        ASSERT_EQ(fake.requests.size(), 2u);
        EXPECT_EQ(FakeTransport::header(fake.requests[1], "Authorization"), "Bearer fresh-token");
        EXPECT_EQ(client.refused_after_refresh(), second_refused);
    }
}

// A 401 need not carry WWW-Authenticate: its fault alone may say that the access token was
// refused (the gateway's lowercase 3200, XML AuthenticationFault 100 or 3200), and that too is
// healed by one refresh. A 401 of another kind is not.
TEST(QboClientRetries, AnAuthenticationFaultWithoutTheHeaderIsRefreshedOnce) {
    // Either sign is enough: code 3200 or the type AuthenticationFault, which works even with code
    // 0. An AuthorizationFault concerns permission, which a new token would not change, and an
    // empty body gives no reason at all; neither causes a refresh.
    struct Case {
        const char* name;
        std::string body;
        bool refreshed;
    } cases[] = {
        {"lowercase 3200",
         R"({"fault":{"error":[{"message":"message=AuthenticationFailed","code":"3200"}],"type":"AUTHENTICATION"}})",
         true},
        {"xml 100",
         R"(<IntuitResponse xmlns="http://schema.intuit.com/finance/v3"><Fault type="AuthenticationFault"><Error code="100"><Message>General Authentication Error</Message></Error></Fault></IntuitResponse>)",
         true},
        {"xml 3200",
         R"(<IntuitResponse><Fault type="AUTHENTICATION"><Error code="3200"><Message>message=AuthenticationFailed; errorCode=003200; statusCode=401</Message></Error></Fault></IntuitResponse>)",
         true},
        {"json AuthenticationFault",
         R"({"Fault":{"Error":[{"Message":"Token expired","code":"0"}],"type":"AuthenticationFault"}})", true},
        {"authorization fault",
         R"({"Fault":{"Error":[{"Message":"Authorization Failure","code":"120"}],"type":"AuthorizationFault"}})",
         false},
        {"no fault", "", false},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        // The good answer is queued for every row. In the rows without a refresh it must remain
        // unused, which the request count of one confirms.
        fake.answer(401, c.body).answer(200, INVOICE_ANSWER);
        Recorder recorder;
        qbo::Client client = make_client(fake, recorder.policy());
        int refreshes = 0;
        client.set_reauthorizer([&] {
            ++refreshes;
            return std::string("fresh-token");
        });
        if (c.refreshed)
            EXPECT_NO_THROW(client.get("Invoice", "130")) << c.name;
        else
            EXPECT_THROW(client.get("Invoice", "130"), qbo::AuthorizationError) << c.name;
        EXPECT_EQ(refreshes, c.refreshed ? 1 : 0) << c.name;
        EXPECT_EQ(fake.requests.size(), c.refreshed ? 2u : 1u) << c.name;
        // The repeat after a refresh follows at once, without the waiting that applies to
        // throttling and server errors.
        EXPECT_TRUE(recorder.sleeps.empty()) << c.name;
    }
}

TEST(QboEntities, KnownTypesWithLowerCasePaths) {
    for (const char* name :
         {"Account",      "Bill",         "CreditMemo",    "Customer",      "Employee",      "Estimate",
          "Invoice",      "JournalEntry", "Payment",       "PurchaseOrder", "RefundReceipt", "SalesReceipt",
          "TimeActivity", "Transfer",     "Vendor",        "VendorCredit",  "Item",          "Class",
          "Department",   "Term",         "PaymentMethod", "TaxCode",       "TaxRate",       "CompanyInfo"})
        EXPECT_TRUE(qbo::is_known_entity(name)) << name;
    // Names are compared with case, so the lowercase path form is not accepted as a type name.
    EXPECT_FALSE(qbo::is_known_entity("invoice"));
    // The whole name must match: Bill and Payment are both known, but their combination is not.
    EXPECT_FALSE(qbo::is_known_entity("BillPayment"));
    // The path is the type name in lower case with no separator between its words.
    EXPECT_EQ(qbo::entity_path("VendorCredit"), "vendorcredit");
}

} // namespace
