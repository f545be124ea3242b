// The forms of the endpoint settings in the installation file: a host (scheme, host, optional
// port) or a URL (which may carry a path). The regular expressions below stated them first;
// the settings reader matches them by hand, and must accept and refuse exactly the same texts.

#include "wexlib/install.hpp"

#include "../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

const std::regex HOST_FORM("^[Hh][Tt][Tt][Pp][Ss]?://[^/?#@]+/?$");
const std::regex URL_FORM("^[Hh][Tt][Tt][Pp][Ss]?://[^/?#@]+([/?].*)?$");

TEST(InstallEndpointForm, SameTextsAsTheRegularExpressions) {
    const test_support::TempDir temp("varmo-endpoint-form");
    const fs::path dir = temp.path();
    unsetenv("VARMO_INSTALL");

    const std::string texts[] = {
        "https://c.example.com",
        "https://c.example.com/",
        "HTTPS://C.EXAMPLE.COM",
        "HtTp://127.0.0.1:8400",
        "http://[::1]:8403",
        "https://c.example.com//",
        "https://c.example.com/varmo/app",
        "https://c.example.com?x=1",
        "https://c.example.com#frag",
        "https://user@c.example.com",
        "https://",
        "https:///",
        "ftp://c.example.com",
        "httpss://c.example.com",
        "https:/c.example.com",
        " https://c.example.com",
        "https://c.example.com ",
        "https://c.exa mple.com",
        "https://c.example.com/a b",
        "https://c.example.com/a\nb",
        "https://c.example.com/a\rb",
        "https://c.exam\nple.com",
        "https://c.example.com/\xc3\xa9",
        "",
        "h",
        "https://c.example.com/?q",
        "http://?",
    };
    for (const char* member : {"connect_host", "token_url"}) {
        const bool url = std::string(member) == "token_url";
        for (const std::string& text : texts) {
            nlohmann::json document = {{"production", {{"client_id", "a"}, {"client_secret", "b"}}}};
            document["production"][member] = text;
            std::ofstream(dir / "varmo-install.json") << document.dump();
            wexlib::InstallSettings settings;
            const bool expected = std::regex_search(text, url ? URL_FORM : HOST_FORM);
            EXPECT_EQ(settings.load(dir.string()), expected) << member << " '" << text << "'";
            if (!expected && !settings.errors().empty()) {
                EXPECT_NE(settings.errors().front().find(std::string(": production.") + member + ": "),
                          std::string::npos)
                    << settings.errors().front();
            }
        }
    }
}

} // namespace
