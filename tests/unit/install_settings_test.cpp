#include "wexlib/install.hpp"

#include "platform/fs.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const char* VALID = R"({
  "port_token_key": "k3y",
  "development": {"client_id": "devid", "client_secret": "devsecret", "connect_host": "http://127.0.0.1:8400",
                  "api_host": "http://localhost:8401/", "token_url": "http://127.0.0.1:8402/oauth2/v1/tokens/bearer",
                  "userinfo_url": "http://[::1]:8403/userinfo"},
  "production": {"client_id": "prodid", "client_secret": "prodsecret", "connect_host": "https://connect.example.com/"}
})";

class InstallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "etc");
        unsetenv("VARMO_INSTALL");
    }
    void TearDown() override { unsetenv("VARMO_INSTALL"); }
    std::string write(const fs::path& relative, const std::string& text) {
        fs::path path = dir_ / relative;
        std::ofstream(path) << text;
        return path.string();
    }
    std::string load_failure(const std::string& text) {
        write("varmo-install.json", text);
        wexlib::InstallSettings settings;
        EXPECT_FALSE(settings.load(dir_.string()));
        return settings.errors().empty() ? "" : settings.errors().front();
    }
    test_support::TempDir temp_ {"varmo-install-test"};
    fs::path dir_ = temp_.path();
};

TEST_F(InstallSettingsTest, FoundByVariableBesideTheProgramOrInEtc) {
    std::string in_etc = write(fs::path("etc") / "varmo-install.json", VALID);
    wexlib::InstallSettings from_etc;
    ASSERT_TRUE(from_etc.load(dir_.string()));
    EXPECT_EQ(from_etc.path(), in_etc);

    std::string beside = write("varmo-install.json", VALID);
    wexlib::InstallSettings from_beside;
    ASSERT_TRUE(from_beside.load(dir_.string()));
    EXPECT_EQ(from_beside.path(), beside);

    std::string elsewhere = write("other.json", VALID);
    setenv("VARMO_INSTALL", elsewhere.c_str(), 1);
    wexlib::InstallSettings from_variable;
    ASSERT_TRUE(from_variable.load(dir_.string()));
    EXPECT_EQ(from_variable.path(), elsewhere);
}

TEST_F(InstallSettingsTest, MissingFileNamesWhereItWasLookedFor) {
    wexlib::InstallSettings settings;
    EXPECT_FALSE(settings.load(dir_.string()));
    ASSERT_EQ(settings.errors().size(), 1u);
    // The system's settings folder is the third place where the platform has one (not on Windows).
    const std::string system_dir = platform::system_config_dir();
    const std::string places =
        system_dir.empty()
            ? (dir_ / "varmo-install.json").string() + " and " + (dir_ / "etc" / "varmo-install.json").string()
            : (dir_ / "varmo-install.json").string() + ", " + (dir_ / "etc" / "varmo-install.json").string() + " and " +
                  platform::join_path(system_dir, "varmo-install.json");
    EXPECT_EQ(settings.errors()[0], "Installation settings file varmo-install.json not found: looked at " + places +
                                        " (or set VARMO_INSTALL to its path)");

    write("varmo-install.json", VALID); // the variable wins even over a file beside the program
    std::string named = (dir_ / "gone.json").string();
    setenv("VARMO_INSTALL", named.c_str(), 1);
    wexlib::InstallSettings from_variable;
    EXPECT_FALSE(from_variable.load(dir_.string()));
    EXPECT_EQ(from_variable.errors().at(0), "Installation settings file " + named + " not found");
}

TEST_F(InstallSettingsTest, EnvironmentsWithDefaults) {
    write("varmo-install.json", VALID);
    wexlib::InstallSettings settings;
    ASSERT_TRUE(settings.load(dir_.string()));

    wexlib::EnvironmentSettings dev;
    ASSERT_TRUE(settings.environment("development", dev));
    EXPECT_EQ(dev.client_id, "devid");
    EXPECT_EQ(dev.client_secret, "devsecret");
    EXPECT_EQ(dev.connect_host, "http://127.0.0.1:8400");
    EXPECT_EQ(dev.api_host, "http://localhost:8401");
    EXPECT_EQ(dev.token_url, "http://127.0.0.1:8402/oauth2/v1/tokens/bearer");
    EXPECT_EQ(dev.userinfo_url, "http://[::1]:8403/userinfo");

    wexlib::EnvironmentSettings prod;
    ASSERT_TRUE(settings.environment("production", prod));
    EXPECT_EQ(prod.connect_host, "https://connect.example.com");
    EXPECT_EQ(prod.api_host, "https://quickbooks.api.intuit.com");
    EXPECT_EQ(prod.token_url, "https://oauth.platform.intuit.com/oauth2/v1/tokens/bearer");
    EXPECT_EQ(prod.userinfo_url, "https://accounts.platform.intuit.com/v1/openid_connect/userinfo");

    std::string key;
    ASSERT_TRUE(settings.port_token_key(key));
    EXPECT_EQ(key, "k3y");
    EXPECT_TRUE(settings.errors().empty());
}

TEST_F(InstallSettingsTest, DevelopmentDefaultsAreIntuitsSandbox) {
    write("varmo-install.json",
          R"({"development": {"client_id": "a", "client_secret": "b", "connect_host": "https://c.example.com"}})");
    wexlib::InstallSettings settings;
    ASSERT_TRUE(settings.load(dir_.string()));
    wexlib::EnvironmentSettings dev;
    ASSERT_TRUE(settings.environment("development", dev));
    EXPECT_EQ(dev.api_host, "https://sandbox-quickbooks.api.intuit.com");
    EXPECT_EQ(dev.userinfo_url, "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo");
}

TEST_F(InstallSettingsTest, MissingSettingNamesItAndTheFile) {
    std::string path =
        write("varmo-install.json", R"({"production": {"client_id": "a", "connect_host": "https://c.example.com"}})");
    wexlib::InstallSettings settings;
    ASSERT_TRUE(settings.load(dir_.string()));
    wexlib::EnvironmentSettings out;
    EXPECT_FALSE(settings.environment("production", out));
    EXPECT_FALSE(settings.environment("development", out));
    std::string key;
    EXPECT_FALSE(settings.port_token_key(key));
    EXPECT_EQ(
        settings.errors(),
        (std::vector<std::string> {"Setting production.client_secret missing in the installation settings file " + path,
                                   "Setting development.client_id missing in the installation settings file " + path,
                                   "Setting port_token_key missing in the installation settings file " + path}));
}

TEST_F(InstallSettingsTest, PlainHttpOnlyForLoopback) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("connect_host": "http://connect.example.com")", "production.connect_host"},
        {R"("connect_host": "https://c.example.com", "api_host": "http://10.0.0.1:80")", "production.api_host"},
        {R"("connect_host": "https://c.example.com", "token_url": "http://127.0.0.1.example.com/t")",
         "production.token_url"},
        {R"("connect_host": "https://c.example.com", "userinfo_url": "http://localhost.evil/u")",
         "production.userinfo_url"},
    };
    for (const auto& [members, setting] : cases) {
        std::string path =
            write("varmo-install.json",
                  std::string(R"({"production": {"client_id": "a", "client_secret": "b", )") + members + "}}");
        wexlib::InstallSettings settings;
        ASSERT_TRUE(settings.load(dir_.string())) << members;
        wexlib::EnvironmentSettings out;
        EXPECT_FALSE(settings.environment("production", out));
        EXPECT_EQ(settings.errors().at(0), std::string("Setting ") + setting + " in the installation settings file " +
                                               path + " must be an https URL (plain http only for a loopback host)");
    }
}

TEST_F(InstallSettingsTest, BadFilesAreRefusedWithTheirPath) {
    std::string path = (dir_ / "varmo-install.json").string();
    const std::pair<const char*, const char*> cases[] = {
        {R"({"development": {"client_id": 12}})", ": development.client_id: "},
        {R"({"development": {"clientid": "x"}})", ": development: "},
        {R"({"production": {"connect_host": "https://c.example.com/varmo/app"}})", ": production.connect_host: "},
        {R"({"port_token_key": ""})", ": port_token_key: "},
        {R"(["not", "an object"])", ": the top level: "},
    };
    for (const auto& [text, where] : cases) {
        std::string message = load_failure(text);
        EXPECT_EQ(message.rfind("Installation settings file " + path + " is not valid" + where, 0), 0u) << message;
    }
    std::string message = load_failure("{\n  \"development\": {,\n}");
    EXPECT_EQ(
        message.rfind("Installation settings file " + path + " is not valid JSON: parse error at line 2, column 19", 0),
        0u)
        << message;
}

} // namespace

namespace {

// Only a loopback URI with its port can bring the browser back to varmo's callback server.
TEST(LoopbackRedirect, PortOfALoopbackUriWithItsPort) {
    struct Case {
        const char* uri;
        int port;
    };
    const Case cases[] = {
        {"http://localhost:8765/callback", 8765},
        {"http://127.0.0.1:65535/a/b?x=1", 65535},
        {"http://localhost:1", 1},
        {"http://localhost/callback", 0},
        {"http://localhost:/callback", 0},
        {"http://localhost:0/callback", 0},
        {"http://localhost:08765/callback", 0},
        {"http://localhost:65536/callback", 0},
        {"http://localhost:8765x/callback", 0},
        {"http://localhost.evil.example:8765/callback", 0},
        {"http://[::1]:8765/callback", 0},
        {"https://localhost:8765/callback", 0},
        {"http://10.0.0.1:8765/callback", 0},
        {"http://localhost:8765/call back", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wexlib::loopback_redirect_port(c.uri), c.port) << c.uri;
}

} // namespace
