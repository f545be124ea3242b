// A day's work against varmo-sandbox as a bookkeeper who scripts does it: amounts as
// decimals, writes refused before they can hit the wrong record, messages that say why.
// What was sent is read back from the sandbox's request log.

#ifdef VARMO_SANDBOX_BIN

#include "harness.hpp"
#include "sandbox_fixture.hpp"

namespace {

using e2e::RunResult;
using e2e::SandboxProcess;
using e2e::TempDir;
using Json = nlohmann::ordered_json;

const std::string API = "/v3/company/" + SandboxProcess::realm();

class Everyday : public testing::Test {
protected:
    static void SetUpTestSuite() { sandbox = new SandboxProcess(); }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    void SetUp() override {
        sandbox->reset();
        sandbox->write_config(dir.path().string());
        sandbox->write_install((dir / "install.json").string());
        sandbox->clear_log();
    }

    RunResult varmo(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        opts.env["VARMO_INSTALL"] = (dir / "install.json").string();
        opts.input = std::move(input);
        return e2e::run_varmo(args, opts);
    }
    // The writes varmo sent to the Accounting API.
    static std::vector<Json> api_posts() {
        std::vector<Json> posts;
        for (const Json& entry : sandbox->request_log("/v3/"))
            if (entry["method"] == "POST") posts.push_back(entry);
        return posts;
    }

    static SandboxProcess* sandbox;
    TempDir dir;
};

SandboxProcess* Everyday::sandbox = nullptr;

// ---- amounts ----------------------------------------------------------------------------------

TEST_F(Everyday, AmountsPrintAsDecimalsInEveryFormat) {
    struct Case {
        const char* wire; // as the service sends it
        const char* shown;
    } cases[] = {
        {"100000.0", "100000.0"},   {"200000.0", "200000.0"},
        {"1000000.0", "1000000.0"}, {"100000000.0", "100000000.0"},
        {"0.05", "0.05"},           {"1234567.89", "1234567.89"},
        {"1e16", "1e+16"},          {"0.00001", "1e-05"},
    };
    for (const Case& c : cases) {
        const std::string body = std::string(R"({"Customer": {"Id": "1", "FullyQualifiedName": "Amy", "Balance": )") +
                                 c.wire + "}, \"time\": \"2026-03-02T10:48:27.082-08:00\"}";
        for (const char* format : {"tsv", "csv", "json"}) {
            sandbox->fail_next(API + "/customer/1", 200, body);
            RunResult r = varmo({"--format", format, "get", "customer", "1"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string expected =
                std::string(format) == "tsv" ? std::string("1\tAmy\t") + c.shown + "\n"
                : std::string(format) == "csv"
                    ? std::string("\"1\", \"Amy\", ") + c.shown + "\n"
                    : std::string(R"({"Id": "1", "FullyQualifiedName": "Amy", "Balance": )") + c.shown + "}\n";
            EXPECT_EQ(r.out, expected) << c.wire << " " << format;
        }
    }
}

} // namespace

#endif
