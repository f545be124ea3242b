// The query controller: the statement goes out as typed and the records come back as
// customers, whatever entity the statement names.

#include "controllers/query.hpp"
#include "models.hpp"
#include "views.hpp"

#include "offline_model.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Fixture whose settings are in place before each test body runs; the tests then only queue an
// answer on transport and execute the controller.
class QueryController : public testing_support::OfflineModelTest {
protected:
    void SetUp() override {
        OfflineModelTest::SetUp();
        model.set_global_config_variable("fields", "essential");
        model.set_global_config_variable("format", "tsv");
        model.set_company_config_variable("access_token", "access");
        model.set_company_config_variable("expires", "3600");
        // A refresh time of now with a lifetime of 3600 keeps the token current, so no renewal
        // should add a request to the one the first test counts.
        model.set_company_config_variable("last_refresh_time", model.now_string());
        model.set_company_config_variable("intuit_company_id", "93414");
        view.args.set("sql", SQL);
    }

    // The quotes, the plus, the equals sign and the spaces all need percent-encoding in a URL. As
    // a member, SQL is built before SetUp passes it to view.args.
    const std::string SQL = "select * from Invoice where DocNumber = 'A+B' maxresults 2";
    VarmoConsoleView view {"varmo", "0.83", "c"};
};

TEST_F(QueryController, SendsTheStatementAsTypedAndShowsCustomerFields) {
    transport->answer(200, R"({"QueryResponse": {"Invoice": [
        {"Id": "130", "CustomerRef": {"value": "1"}, "Balance": 150.5},
        {"Id": "131", "FullyQualifiedName": "odd", "Balance": 0}], "startPosition": 1, "maxResults": 2}})");
    controllers::Query controller(model, view);
    testing::internal::CaptureStdout();
    EXPECT_EQ(controller.execute(), 0);
    // The columns are Id, FullyQualifiedName and Balance. Invoice 130 has no FullyQualifiedName,
    // so its middle column stays empty and two tabs meet; its CustomerRef is not shown.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "130\t\t150.5\n131\todd\t0\n");
    // Fatal on a mismatch, because the next check indexes requests[0].
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_NE(
        transport->requests[0].url.find(
            "/query?query=select%20%2A%20from%20Invoice%20where%20DocNumber%20%3D%20%27A%2BB%27%20maxresults%202"),
        std::string::npos)
        << transport->requests[0].url;
}

TEST_F(QueryController, ARejectedStatementIsNamedInTheMessage) {
    transport->answer(400, R"({"Fault": {"Error": [{"Message": "Error parsing query", "Detail": "QueryParserError",
                                "code": "4000"}], "type": "ValidationFault"}})");
    controllers::Query controller(model, view);
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller.execute(), model.EXIT_QUERY_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aborting because:\nQuery validation failed: " + SQL + "\n");
}

} // namespace
