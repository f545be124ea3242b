#pragma once
// A Model that talks to a fake HTTP transport, with installation settings in a fresh
// directory: the common ground of the tests of the connection and of the controllers.

#include "models.hpp"
#include "platform/fs.hpp"

#include "http_fake_transport.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testing_support {

class OfflineModelTest : public testing::Test {
protected:
    static constexpr const char* INSTALL = R"({"port_token_key": "k",
  "production": {"client_id": "prodid", "client_secret": "prodsecret", "connect_host": "http://127.0.0.1:9",
                 "api_host": "http://127.0.0.1:9", "token_url": "http://127.0.0.1:9/oauth2/v1/tokens/bearer"}})";

    void SetUp() override {
        ::unsetenv("VARMO_ENV");
        ::unsetenv("VARMO_INSTALL");
        // Owner-only, as an installation holding a client secret should be (else a warning):
        // written as varmo writes its private files, a protected DACL on Windows.
        std::string detail;
        ASSERT_EQ(platform::replace_file((dir / "varmo-install.json").string(), INSTALL, true, detail),
                  platform::FileStatus::ok)
            << detail;
        model.set_application_dir(dir.string());
        auto fake = std::make_unique<FakeTransport>();
        transport = fake.get();
        model.set_transport(std::move(fake));
    }
    test_support::TempDir temp {"varmo-offline"};
    std::filesystem::path dir = temp.path();
    Model model {"varmo", "0.83"};
    FakeTransport* transport = nullptr;
};

} // namespace testing_support
