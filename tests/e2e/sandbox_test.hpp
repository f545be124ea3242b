#pragma once
// The fixture of the end-to-end suites that run varmo against one varmo-sandbox. The suite
// starts the sandbox once; every test starts from the seed data with no failures and an empty
// request log, in a fresh directory that holds a company file with tokens the sandbox has just
// issued and installation settings pointing at it.

#include "harness.hpp"
#include "sandbox_fixture.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class SandboxTest : public testing::Test {
protected:
    using Json = SandboxProcess::Json;
    using Env = std::map<std::string, std::optional<std::string>>;

    /// The Accounting API's path of the sample company.
    static inline const std::string API = "/v3/company/" + SandboxProcess::realm();

    /// Starts the suite's sandbox; a suite whose sandbox needs options declares its own
    /// SetUpTestSuite calling start_sandbox(options).
    static void SetUpTestSuite() { start_sandbox(); }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    static void start_sandbox(const std::vector<std::string>& extra_args = {}) {
        sandbox = new SandboxProcess(extra_args);
    }

    /// Restores the seed data, then prepares the test's directory. A suite whose tests leave
    /// the data alone may clear the failures instead and call prepare_directory() itself.
    void SetUp() override {
        sandbox->reset();
        prepare_directory();
    }
    /// Writes the company file (keeping its tokens in `tokens`) and the installation settings
    /// into the test's directory, and empties the sandbox's request log.
    void prepare_directory() {
        tokens = sandbox->write_config(dir.path().string());
        sandbox->write_install(install_file().string());
        sandbox->clear_log();
    }

    fs::path install_file() const { return dir / "install.json"; }

    /// Runs varmo (run_varmo) in the test's directory with the sandbox's installation settings.
    RunResult varmo_with(const std::vector<std::string>& args, RunOptions opts) {
        opts.cwd = dir.path();
        opts.env["VARMO_INSTALL"] = install_file().string();
        return run_varmo(args, opts);
    }
    /// As varmo_with, with only the environment given.
    RunResult varmo(const std::vector<std::string>& args, Env env = {}) {
        return varmo_with(args, {.env = std::move(env)});
    }

    /// The requests varmo sent to the Accounting API since the test began.
    static Json api_log() { return sandbox->request_log("/v3/"); }
    /// The writes among them.
    static std::vector<Json> api_posts() {
        std::vector<Json> posts;
        for (const Json& entry : api_log())
            if (entry["method"] == "POST") posts.push_back(entry);
        return posts;
    }

    static inline SandboxProcess* sandbox = nullptr;
    TempDir dir;
    Json tokens; // {"access_token", "refresh_token", "realm"} of the test's company file
};

} // namespace e2e
