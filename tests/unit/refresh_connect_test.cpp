// Model::connect: when it refreshes, what it stores and hands to the API client, and what a
// refused refresh or a failed rewrite of the company file leaves behind.

#include "models.hpp"

#include "offline_model.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test starts with a company whose token has long expired and whose file cannot be saved. A
// connect that refreshes therefore runs into the failing write, and the tests look at what is left
// in the model, the API client and the collected warnings.
class RefreshConnect : public testing_support::OfflineModelTest {
protected:
    void SetUp() override {
        OfflineModelTest::SetUp();
        // Warnings are kept as separate lines, so a test can check their number, order and
        // wording.
        model.set_warning_sink([this](const std::string& line) { warnings.push_back(line); });
        // One fixed moment serves the whole test. With a running clock, the stamp stored by
        // connect and the now_string() it is compared with could fall into different minutes.
        now = std::chrono::system_clock::now();
        model.set_clock([this] { return now; });
        // A lifetime of 3600 seconds counted from January 2020 is over, so a plain connect() has
        // to refresh unless a test changes the stamp first.
        for (const auto& [member, value] :
             std::vector<std::pair<std::string, std::string>> {{"access_token", "old-access"},
                                                               {"refresh_token", "old-refresh"},
                                                               {"expires", "3600"},
                                                               {"last_refresh_time", "2020-01-01 10:00"},
                                                               {"name", "Sandbox Company"},
                                                               {"intuit_company_id", "93414"}})
            model.set_company_config_variable(member, value);
        // The company file cannot be written: its directory does not exist.
        model.company_config_obj.set_full_filename((dir / "gone" / "93414.json").string());
    }
    std::vector<std::string> warnings;
    std::chrono::system_clock::time_point now;
};

TEST_F(RefreshConnect, DueRefreshStoresTheNewTokensAndWarnsWhenTheFileCannotBeWritten) {
    transport->answer(200, R"({"access_token": "new-access", "refresh_token": "new-refresh", "expires_in": 3600,
                               "x_refresh_token_expires_in": 8726400, "token_type": "bearer"})");
    model.connect();

    // The size is asserted because the next line indexes the first request; an empty list must end
    // the test here.
    ASSERT_EQ(transport->requests.size(), 1u);
    // The request has to carry the stored refresh token, not the one that arrives in the answer.
    EXPECT_NE(transport->requests[0].body.find("refresh_token=old-refresh"), std::string::npos);
    EXPECT_EQ(model.company("access_token"), "new-access");
    EXPECT_EQ(model.company("refresh_token"), "new-refresh");
    EXPECT_EQ(model.company("last_refresh_time"), model.now_string());
    EXPECT_EQ(model.company("expires"), "3600");
    // The client exists although the file could not be written: a failed save costs two warning
    // lines but not the connection. The assertion also guards the dereferences below.
    ASSERT_TRUE(model.qb_client);
    EXPECT_EQ(model.qb_client->config().access_token, "new-access");
    EXPECT_EQ(model.qb_client->config().company_id, "93414");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Warning: the refreshed tokens could not be saved to the company configuration file:");
    EXPECT_EQ(warnings[1], "Could not write file error for " + (dir / "gone" / "93414.json").string());
}

TEST_F(RefreshConnect, RefusedRefreshStoresNothingAndBuildsNoApiClient) {
    transport->answer(400, R"({"error": "invalid_grant"})");
    // The refusal reaches the caller as an exception, and the old tokens and old stamp must
    // survive it unchanged.
    EXPECT_THROW(model.connect(), RefreshException);
    EXPECT_EQ(model.company("access_token"), "old-access");
    EXPECT_EQ(model.company("refresh_token"), "old-refresh");
    EXPECT_EQ(model.company("last_refresh_time"), "2020-01-01 10:00");
    EXPECT_FALSE(model.qb_client);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RefreshConnect, FreshTokenIsUsedAsStoredAndForcedRefreshIgnoresTheRule) {
    // The stamp holds only minutes, so up to 59 seconds may already seem to have passed. That is
    // far below the 3570 at which a 3600 second token falls due.
    model.set_company_config_variable("last_refresh_time", model.now_string());
    model.connect();
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_EQ(model.qb_client->config().access_token, "old-access");

    // With stamp and lifetime both empty, the forced connect has neither value to work from and
    // must still send its request.
    model.set_company_config_variable("last_refresh_time", "");
    model.set_company_config_variable("expires", "");
    transport->answer(200, R"({"access_token": "forced-access", "refresh_token": "old-refresh"})");
    model.connect(true);
    EXPECT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(model.qb_client->config().access_token, "forced-access");
    // A forced refresh stamps the current time as well, replacing the empty value.
    EXPECT_EQ(model.company("last_refresh_time"), model.now_string());
}

} // namespace
