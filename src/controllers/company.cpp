#include "controllers/company.hpp"

#include "web_server.hpp"

#include "platform/browser.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "wexlib/encdec.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include "platform/clock.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

namespace controllers {
namespace {

using namespace company_text;
using wexlib::fill;

/// A company id names the company file, and the connect service sends realm ids: only one of
/// those (ASCII digits, 1 to 32 of them) is taken, so that a forged or mangled callback cannot
/// name the global file ("varmo"), the installation settings ("varmo-install"), a path, or a
/// name too long for the file system.
bool is_realm_id(const std::string& id) {
    if (id.empty() || id.size() > 32) return false;
    for (unsigned char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_token(const std::string& key) { return key == "access_token" || key == "refresh_token"; }

/// The last path component of a match without its ".json".
std::string company_name_of(const std::string& match, const std::string& extension) {
    const auto slash = match.find_last_of(std::string("/") + platform::path_separator());
    std::string name = slash == std::string::npos ? match : match.substr(slash + 1);
    if (name.size() >= extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return name;
}

} // namespace

int CompanyConnect::process() {
    int port = 0;
    try {
        port = platform::probe_free_port();
    } catch (const std::system_error& e) {
        view.abort(fill(NO_FREE_PORT, {e.what()}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    // A connect that cannot seal or bind its port can never be answered: stop before any
    // browser opens.
    if (!model.load_installation()) {
        view.abort(model.errors());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    const auto token = wexlib::encdec::confuse(model.port_token_key(), std::to_string(port));
    if (!token) {
        view.abort(UNSEALED);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    std::string url = model.connect_url + "?cli=" + *token;
    if (view.args.flag("store_keys")) url += "&store_keys=1";

    // Listening before the browser starts, so a fast redirect finds the port open.
    WebServer server(port);
    if (!server.listening()) {
        view.abort(server.errors());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    // The browser's page says the connect failed, and why, when these values are refused.
    const CallbackCheck check = [](const CallbackResults& values) {
        const std::string& id = values.at("intuit_company_id");
        return is_realm_id(id) ? std::string() : fill(BAD_COMPANY_ID, {wexlib::one_line(id)});
    };
    server.set_check(check);

    if (!platform::open_browser(url)) view.show_stderr(fill(NO_BROWSER, {url}));
    view.show(LAUNCHING);
    view.info(fill(LISTENING, {std::to_string(port)}));

    const std::optional<bool> outcome = server.wait_on_response_interruptible();
    if (!outcome || !*outcome) {
        view.abort(server.interrupted() ? USER_INTERRUPTED : CONNECT_FAILURE);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    const CallbackResults results = server.results();
    const std::string company_id = results.at("intuit_company_id");
    if (const std::string refused = check(results); !refused.empty()) {
        view.abort(refused);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    const bool same_company = model.company_config && model.company_config->has("intuit_company_id") &&
                              model.company_config->get("intuit_company_id") == company_id;
    if (!same_company) {
        view.info(CLEARED);
        model.clear_company_config();
    }
    for (const char* key : CALLBACK_KEYS) {
        const std::string& value = results.at(key);
        view.info(std::string(key) + " = " + (is_token(key) ? std::string(TOKEN_MASK) : wexlib::one_line(value)));
        model.set_company_config_variable(key, value);
    }
    model.set_company_config_last_refresh_time();
    view.show(CONNECT_SUCCESSFUL);
    // The name comes from the callback: a line break in it must not end the line and forge the next.
    view.show(fill(RECEIVED, {wexlib::one_line(results.at("name"))}));

    // The company file first: the global file names the company only once its file holds the
    // tokens, so a company file that cannot be written leaves the global file as it was.
    model.company_config_obj.set_full_filename(
        platform::join_path(model.global_config_obj.get_path(), company_id + model.get_config_extension()));
    if (!model.write_company_config()) {
        view.abort(model.errors());
        return model.EXIT_FILE_ERROR;
    }
    model.set_global_config_variable("company", company_id);
    if (!model.write_global_config()) {
        view.abort(model.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(fill(WROTE_GLOBAL, {model.global_config_obj.get_full_filename()}));
    view.show(fill(WROTE_COMPANY, {model.company_config_obj.get_full_filename()}));
    return model.EXIT_SUCCESS;
}

int CompanyDisconnect::process() {
    view.show(DISCONNECT_1);
    view.show(DISCONNECT_2);
    return model.EXIT_SUCCESS;
}

int CompanyRefresh::process() {
    model.connect(true);
    view.show(REFRESHED);
    return model.EXIT_SUCCESS;
}

int CompanySwitch::process() {
    // The argument is used unescaped: its "?", "*" and "[...]" match as wildcards.
    const std::string pattern = platform::join_path(model.global_config_obj.get_path(), view.args.text("company")) +
                                "*" + model.get_config_extension();
    const std::vector<std::string> matches = platform::glob(pattern);
    if (matches.empty()) {
        view.abort(fill(NO_MATCH, {pattern}));
        return model.EXIT_FILE_ERROR;
    }
    if (matches.size() > 1) {
        view.abort(fill(MANY_MATCHES, {pattern}));
        return model.EXIT_FILE_ERROR;
    }
    const std::string name = company_name_of(matches.front(), model.get_config_extension());
    model.set_global_config_variable("company", name);
    if (!model.write_global_config()) {
        view.abort(model.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(fill(SWITCHED, {name}));
    return model.EXIT_SUCCESS;
}

int CompanyUserInfo::process() {
    model.connect();
    const std::string body = model.auth_client->user_info(model.company("access_token"));
    wexlib::Json info;
    std::string error;
    if (!wexlib::parse_json(body, info, error) || !info.is_object()) {
        view.abort(BAD_USERINFO);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    for (const auto& member : info.items())
        view.show(member.key() + " = " + userinfo_value_text(member.value()));
    return model.EXIT_SUCCESS;
}

namespace {

// --company names a company file in the global file's folder: one plain name, no path.
bool plain_company_name(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

constexpr int REFRESH_TOKEN_DAYS = 100;
constexpr int RECONSENT_WARNING_DAYS = 14;

std::string local_date(std::chrono::system_clock::time_point when, const char* format = "%Y-%m-%d") {
    const std::tm tm = platform::local_tm(std::chrono::system_clock::to_time_t(when));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

// "1 day", "3 hours", "42 minutes": the largest unit that fits, rounded down.
std::string span_text(std::chrono::seconds span) {
    const long long s = span.count();
    const auto unit = [](long long n, const char* name) {
        return std::to_string(n) + " " + name + (n == 1 ? "" : "s");
    };
    if (s >= 2 * 86400) return unit(s / 86400, "day");
    if (s >= 2 * 3600) return unit(s / 3600, "hour");
    if (s >= 60) return unit(s / 60, "minute");
    return unit(s, "second");
}

} // namespace

int CompanyList::process() {
    const std::string current = model.get_company();
    const bool json = model.output_format() == OutputFormat::json;
    OutputFormatter formatter(model.output_format());
    for (const CompanyFile& c : model.company_files()) {
        const std::string id = c.intuit_company_id.empty() ? c.company : c.intuit_company_id;
        if (json) {
            nlohmann::ordered_json row = {{"intuit_company_id", id},
                                          {"name", c.name},
                                          {"current", c.company == current},
                                          {"last_refresh_time", c.last_refresh_time}};
            formatter.add_row(OutputFormatter::Row {OutputFormatter::Value(wexlib::to_line_json(row))});
        } else {
            formatter.add_row(OutputFormatter::Row {id, c.name, c.company == current, c.last_refresh_time});
        }
    }
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

int CompanyStatus::process() {
    std::string company = model.get_company();
    if (view.args.has("company") && view.args.get("company").is_string()) {
        company = view.args.text("company");
        if (!plain_company_name(company) || !model.read_company_config(company)) {
            view.abort(
                fill(NO_COMPANY_FILE, {company + model.get_config_extension(), model.global_config_obj.get_path()}));
            return model.EXIT_FILE_ERROR;
        }
    }
    const std::string id = model.company("intuit_company_id").empty() ? company : model.company("intuit_company_id");
    const std::string path = model.company_config_obj.get_full_filename();
    view.show(fill(STATUS_COMPANY, {id, model.company("name")}));
    view.show(fill(STATUS_FILE, {path, platform::is_owner_only(path) ? "owner-only" : "readable by others"}));
    std::string env_value;
    const bool env_set = platform::get_env("VARMO_ENV", env_value);
    view.show(fill(STATUS_ENVIRONMENT, {model.is_development() ? "development" : "production",
                                        env_set ? "VARMO_ENV=" + env_value : "VARMO_ENV not set"}));

    const auto now = model.now();
    const auto refreshed = Model::refresh_time_of(model.company("last_refresh_time"));
    if (!refreshed) {
        view.show(fill(STATUS_ACCESS, {"unknown: no valid refresh time; the next command refreshes it"}));
        view.show(fill(STATUS_REFRESH, {"unknown age"}));
        return model.EXIT_SUCCESS;
    }
    long long lifetime = 0;
    try {
        lifetime = std::stoll(model.company("expires"));
    } catch (const std::exception&) {
    }
    const auto access_end = *refreshed + std::chrono::seconds(lifetime);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(access_end - now);
    view.show(fill(STATUS_ACCESS, {(left.count() > 0 ? "expires in " + span_text(left)
                                                     : std::string("expired; the next command refreshes it")) +
                                   " (refreshed " + model.company("last_refresh_time") + ")"}));
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *refreshed);
    const auto deadline = *refreshed + std::chrono::hours(24 * REFRESH_TOKEN_DAYS);
    const std::string deadline_text = local_date(deadline);
    view.show(fill(STATUS_REFRESH, {span_text(std::max(age, std::chrono::seconds(0))) + " old, must be used by " +
                                    deadline_text + " (it lapses 100 days after its last use)"}));
    const auto days_left = std::chrono::duration_cast<std::chrono::hours>(deadline - now).count() / 24;
    if (deadline <= now)
        view.show_stderr(fill(RECONSENT_NOW, {id, deadline_text}));
    else if (days_left < RECONSENT_WARNING_DAYS)
        view.show_stderr(fill(RECONSENT_SOON, {id, deadline_text, std::to_string(days_left)}));
    return model.EXIT_SUCCESS;
}

std::string userinfo_value_text(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return value.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? "True" : "False";
    case nlohmann::ordered_json::value_t::null:
        return "null";
    case nlohmann::ordered_json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
        return wexlib::format_real(value.get<double>());
    default:
        return wexlib::to_line_json(value);
    }
}

} // namespace controllers
