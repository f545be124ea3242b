/*
 * Manages the connections to companies: connecting through the browser, adding one from a refresh
 * token, refreshing, switching, listing and reporting status. Both browser paths wait in
 * await_callback and end in store_connection, which expects the same set of values from each. They
 * share the model's company and global configuration: a company file holds one company's tokens,
 * and the global file names the current company, so the company file is written first. Service
 * failures are not handled here but pass to the controller base, which asks identity_refusal_lines
 * for wording that suits the command.
 */
#include "controllers/company.hpp"

#include "web_server.hpp"

#include "platform/browser.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "wexlib/encdec.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "wexlib/install.hpp"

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
    // The loop alone would accept an empty text, so that is refused first. "123456" passes;
    // "varmo", "../1" and a text of 33 digits do not.
    if (id.empty() || id.size() > 32) return false;
    for (unsigned char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

/// The scopes a direct connect asks for: the accounting API, and the user information that
/// `company userinfo` shows.
constexpr const char* DIRECT_SCOPES = "com.intuit.quickbooks.accounting openid profile email phone address";

/// 256 bits each: the state that ties the callback to this attempt, and the PKCE verifier.
constexpr std::size_t STATE_BYTES = 32;
constexpr std::size_t VERIFIER_BYTES = 32;

// Picks the values that store_connection logs as a mask. A new secret among the callback keys has
// to be added here, or it would be logged in full.
bool is_token(const std::string& key) { return key == "access_token" || key == "refresh_token"; }

/// The last path component of a match without its ".json".
std::string company_name_of(const std::string& match, const std::string& extension) {
    // Cuts at the last separator and then drops the extension if the name ends in it:
    // "/home/u/123.json" with ".json" gives "123". A match without a separator is taken whole.
    const auto slash = match.find_last_of(std::string("/") + platform::path_separator());
    std::string name = slash == std::string::npos ? match : match.substr(slash + 1);
    if (name.size() >= extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return name;
}

} // namespace

// The server must already be listening when this is called. A browser that does not open is no
// failure: the address is printed for the user to open by hand, and the wait goes on. No outcome
// and a false one both abort, so a caller only returns its exit code.
bool CompanyConnect::await_callback(WebServer& server, const std::string& url, int port) {
    if (!platform::open_browser(url)) view.show_stderr(fill(NO_BROWSER, {url}));
    view.show(LAUNCHING);
    view.info(fill(LISTENING, {std::to_string(port)}));
    const std::optional<bool> outcome = server.wait_on_response_interruptible();
    if (outcome && *outcome) return true;
    view.abort(server.interrupted() ? USER_INTERRUPTED : CONNECT_FAILURE);
    return false;
}

// Has the connect service send the tokens to a local port. The port is found first, since it is
// sealed into the address that the browser opens.
int CompanyConnect::process() {
    if (view.args.flag("direct")) return connect_directly();
    int port = 0;
    try {
        // The probe only finds a port that is free now. Another program may take it before the
        // server binds it, which the listening test below reports.
        port = platform::probe_free_port();
    } catch (const std::system_error& e) {
        view.abort(fill(NO_FREE_PORT, {e.what()}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    // A connect that cannot seal or bind its port can never be answered: stop before any
    // browser opens.
    if (!model.load_connect_service()) {
        view.abort(model.errors());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    // The port travels in sealed form under the model's key. Without a result there is nothing the
    // connect service could answer to, so the command stops here.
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
        // An empty text means accepted; anything else is the reason shown. The id is put on one
        // line first, because it comes from outside and may hold line breaks.
        const std::string& id = values.at("intuit_company_id");
        return is_realm_id(id) ? std::string() : fill(BAD_COMPANY_ID, {wexlib::one_line(id)});
    };
    server.set_check(check);

    if (!await_callback(server, url, port)) return model.EXIT_INTUIT_CONNECT_FAILED;
    const CallbackResults results = server.results();
    const std::string company_id = results.at("intuit_company_id");
    // The server uses the check for the browser's page; here the same check decides whether
    // anything is stored, so the two cannot disagree on which ids are accepted.
    if (const std::string refused = check(results); !refused.empty()) {
        view.abort(refused);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    return store_connection(results);
}

// Takes one value for each of CALLBACK_KEYS. connect_directly fills its map by hand, so a key
// added to that list has to be filled there too. The id must have passed is_realm_id, as it
// becomes a file name.
int CompanyConnect::store_connection(const CallbackResults& results) {
    const std::string company_id = results.at("intuit_company_id");
    // Connecting again to the company already loaded keeps its other settings and replaces only
    // the values received. For another company the old settings are cleared, so that they do not
    // end up in the new company's file.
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
    // Stamps the new tokens with the current time; CompanyStatus counts their age and expiry from
    // it.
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

// Connects without the connect service: the browser goes to Intuit's authorization page, the local
// server receives a code, and the code is exchanged here for tokens. direct_ is set first so that
// a refusal raised by the exchange gets the wording of this path.
int CompanyConnect::connect_directly() {
    direct_ = true;
    if (!model.is_development()) {
        view.abort(std::vector<std::string> {DIRECT_PRODUCTION_1, DIRECT_PRODUCTION_2});
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    if (!model.load_installation()) {
        view.abort(model.errors());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    const std::string& redirect_uri = model.direct_redirect_uri;
    if (redirect_uri.empty()) {
        view.abort(fill(NO_REDIRECT_URI, {"development", model.installation_file}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    // Intuit sends the browser back to exactly the registered URI: its port is fixed.
    const int port = wexlib::loopback_redirect_port(redirect_uri);
    // Port 0 stands for a redirect URI that gives no usable loopback port, so the settings file is
    // named to the user before a browser opens.
    if (port == 0) {
        view.abort(fill(BAD_REDIRECT_URI, {"development", model.installation_file}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    // The state goes out in the address and is handed to the callback handler. The verifier stays
    // here until the exchange; only its challenge is sent, so a code taken from the redirect is of
    // no use without it.
    const std::string state = wexlib::encdec::random_url_text(STATE_BYTES);
    const std::string verifier = wexlib::encdec::random_url_text(VERIFIER_BYTES);
    // An authorize address that already has a query is extended with "&", another with "?";
    // form_encode escapes the values, among them the spaces between the scopes.
    const std::string url = model.authorize_url + (model.authorize_url.find('?') == std::string::npos ? "?" : "&") +
                            wexlib::http::form_encode({{"client_id", model.client_id},
                                                       {"response_type", "code"},
                                                       {"scope", DIRECT_SCOPES},
                                                       {"redirect_uri", redirect_uri},
                                                       {"state", state},
                                                       {"code_challenge", wexlib::encdec::pkce_challenge(verifier)},
                                                       {"code_challenge_method", "S256"}});

    WebServer server(port, authorization_callback(state));
    if (!server.listening()) {
        std::vector<std::string> why = {fill(PORT_TAKEN, {std::to_string(port), redirect_uri})};
        // The general line about the taken port comes first, then the server's own errors with the
        // cause.
        why.insert(why.end(), server.errors().begin(), server.errors().end());
        view.abort(why);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    if (!await_callback(server, url, port)) return model.EXIT_INTUIT_CONNECT_FAILED;
    const CallbackResults answer = server.results();
    // A denied request brings an error in place of a code, so this is tested before realmId and
    // code are read.
    if (answer.find("error") != answer.end()) {
        view.abort(fill(DENIED, {answer.at("error")}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }
    const std::string company_id = answer.at("realmId");
    // The id is tested before the exchange, so a bad one ends the command while the code is still
    // unspent.
    if (!is_realm_id(company_id)) {
        view.abort(fill(BAD_REALM_FROM_INTUIT, {company_id}));
        return model.EXIT_INTUIT_CONNECT_FAILED;
    }

    model.make_auth_client();
    // OAuth requires the same redirect URI as in the authorization request, and the verifier must
    // match the challenge sent there. A refusal is thrown and reaches execute.
    model.auth_client->exchange_code(answer.at("code"), redirect_uri, verifier);
    const intuit::OAuthClient& tokens = *model.auth_client;
    model.secrets().add(tokens.access_token());
    model.secrets().add(tokens.refresh_token());
    // Brings the tokens into the shape the connect service's callback has, so that
    // store_connection serves both paths. The name is not part of Intuit's callback and is read
    // with the new access token.
    CallbackResults results;
    results["access_token"] = tokens.access_token();
    results["refresh_token"] = tokens.refresh_token();
    results["expires"] = std::to_string(tokens.expires_in());
    results["intuit_company_id"] = company_id;
    results["name"] = model.read_company_name(company_id, tokens.access_token());
    return store_connection(results);
}

// Without the direct path the general advice of the base stays. A refused client is tested first,
// so an answer with status 401 is blamed on the client's keys even if its error says something
// else.
std::optional<std::vector<std::string>> CompanyConnect::identity_refusal_lines(const intuit::OAuthError& e) const {
    if (!direct_) return std::nullopt;
    if (e.error() == "invalid_client" || e.status() == 401) return std::vector<std::string> {INVALID_CLIENT};
    if (e.error() == "invalid_grant") return std::vector<std::string> {CODE_REFUSED};
    return std::nullopt;
}

// Adds a company from a refresh token typed at the prompt. The id, the existing file and the
// installation settings are tested before the prompt; the token is then proved by using it, and
// the global file changes only after the company file is written.
int CompanyAdd::process() {
    const std::string company_id = view.args.text("realm_id");
    if (!is_realm_id(company_id)) {
        view.abort(fill(BAD_REALM_ID, {company_id}));
        return model.EXIT_SYNTAX_ERROR;
    }
    const std::string file =
        platform::join_path(model.global_config_obj.get_path(), company_id + model.get_config_extension());
    // Checked before the token is asked for, so that nobody types it in vain.
    if (platform::exists(file) && !view.args.flag("force")) {
        view.abort(fill(COMPANY_EXISTS, {file}));
        return model.EXIT_FILE_ERROR;
    }
    if (!model.load_installation()) {
        view.abort(model.errors());
        return model.EXIT_CONFIG_ERROR;
    }
    std::string token;
    const platform::SecretRead read = platform::read_secret_line(fill(TOKEN_PROMPT, {company_id}), token);
    // An interruption is told apart from an empty line, as each has its own exit code. Other ways
    // of getting no text end in the message for a missing token.
    if (read == platform::SecretRead::interrupted) {
        view.abort(USER_INTERRUPTED);
        return model.EXIT_USER_BREAK;
    }
    if (token.empty()) {
        view.abort(NO_TOKEN);
        return model.EXIT_SYNTAX_ERROR;
    }

    // The refresh stores the new tokens in the company file at once: the token given may be
    // superseded by it, and must not be lost with a later failure.
    model.clear_company_config();
    // The id and the file name must be in place before connect, since the refresh it makes writes
    // the new tokens to that file.
    model.set_company_config_variable("refresh_token", token);
    model.set_company_config_variable("intuit_company_id", company_id);
    model.company_config_obj.set_full_filename(file);
    model.connect(true);
    model.set_company_config_variable("expires", std::to_string(model.auth_client->expires_in()));
    const std::string name = model.read_company_name(company_id, model.auth_client->access_token());
    model.set_company_config_variable("name", name);
    // The file is written a second time because expires and name are known only after the refresh.
    // If this write fails, the global file still names the earlier company.
    if (!model.write_company_config()) {
        view.abort(model.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(fill(ADDED, {company_id, name}));
    view.show(fill(WROTE_COMPANY, {file}));
    // --no-switch ends here with the company stored and the current company unchanged.
    if (view.args.flag("no_switch")) return model.EXIT_SUCCESS;
    model.set_global_config_variable("company", company_id);
    if (!model.write_global_config()) {
        view.abort(model.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(fill(WROTE_GLOBAL, {model.global_config_obj.get_full_filename()}));
    view.show(fill(SWITCHED, {company_id}));
    return model.EXIT_SUCCESS;
}

// Needs no flag like that of CompanyConnect, because a refused grant in this command concerns the
// token just typed.
std::optional<std::vector<std::string>> CompanyAdd::identity_refusal_lines(const intuit::OAuthError& e) const {
    if (e.error() == "invalid_client" || e.status() == 401) return std::vector<std::string> {INVALID_CLIENT};
    if (e.error() == "invalid_grant") return std::vector<std::string> {TOKEN_REFUSED};
    return std::nullopt;
}

// Only prints two lines: no file, token or setting is changed.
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

// Makes a company current by the start of its name: with one file 4620.json in the folder, "46"
// becomes the pattern 46*.json and selects 4620. No match and several matches both stop before the
// global file is touched, so the switch is never a guess.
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

// The connection comes first so that a refresh that is due has happened before the access token is
// read from the configuration.
int CompanyUserInfo::process() {
    model.connect();
    const std::string body = model.auth_client->user_info(model.company("access_token"));
    wexlib::Json info;
    std::string error;
    // The parse test must come first, as info is meaningful only after it succeeds. An answer that
    // is not an object has no members to list and gets the same message.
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
    // Less strict than is_realm_id, since a company file may bear another name than digits.
    // Separators, control characters and the two dot names are refused, which keeps the joined
    // path inside the folder.
    if (id.empty() || id == "." || id == "..") return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

// The age limit is counted from the last refresh, and the warning starts in its last 14 days. The
// text shown for the refresh token repeats the 100 days in words, so the two must change together.
constexpr int REFRESH_TOKEN_DAYS = 100;
constexpr int RECONSENT_WARNING_DAYS = 14;

// The format must expand to at most 31 characters, as the buffer holds 32 with the ending zero;
// the default needs 10.
std::string local_date(std::chrono::system_clock::time_point when, const char* format = "%Y-%m-%d") {
    const std::tm tm = platform::local_tm(std::chrono::system_clock::to_time_t(when));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

// "1 day", "3 hours", "42 minutes": the largest unit that fits, rounded down.
std::string span_text(std::chrono::seconds span) {
    // Days and hours are used only from two of them up: 172800 seconds read "2 days", 90000 read
    // "25 hours" and 5400 read "90 minutes". Below a minute the seconds are shown.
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

// Needs no connection, as the rows come from the company files alone. A file that holds no company
// id is listed under its file name, and the current mark compares file names, not ids.
int CompanyList::process() {
    const std::string current = model.get_company();
    int code = 0;
    if (!start_export(COMPANIES_SHEET, code)) return code;
    for (const CompanyFile& c : model.company_files()) {
        const std::string id = c.intuit_company_id.empty() ? c.company : c.intuit_company_id;
        export_writer->add_record({{"intuit_company_id", id},
                                   {"name", c.name},
                                   {"current", c.company == current},
                                   {"last_refresh_time", c.last_refresh_time}});
    }
    return finish_export();
}

// Gathers the status once and shows it either as lines while it goes or as one record at the end.
// show does nothing in record mode, and finish does nothing in line mode, so both must be called
// on each path that reports a status.
int CompanyStatus::process() {
    std::string company = model.get_company();
    if (view.args.has("company") && view.args.get("company").is_string()) {
        company = view.args.text("company");
        // The name is tested before it is used to read a file. Both failures give the same
        // message, which names the file expected and its folder.
        if (!plain_company_name(company) || !model.read_company_config(company)) {
            view.abort(
                fill(NO_COMPANY_FILE, {company + model.get_config_extension(), model.global_config_obj.get_path()}));
            return model.EXIT_FILE_ERROR;
        }
    }
    // The lines are the status of csv and tsv from the configuration; a format asked for on the
    // command line, any other format, or an option of the export (--output, --header, --bom)
    // shows the status as one record.
    const bool lines =
        !view.args.get("format").is_string() && !exporting() && format_row(model.output_format()).text_table;
    int code = 0;
    if (!lines && !start_export(STATUS_SHEET, code)) return code;
    nlohmann::ordered_json status;
    const auto show = [&](const std::string& line) {
        if (lines) view.show(line);
    };
    const auto finish = [&] {
        if (lines) return model.EXIT_SUCCESS;
        export_writer->add_record(status);
        return finish_export();
    };
    // --check asks the service first; in a record its answer is one more member.
    const std::optional<std::string> checked =
        view.args.flag("check") ? std::optional<std::string>(check_tokens()) : std::nullopt;
    if (checked) show(fill(STATUS_CHECK, {*checked}));

    const std::string id = model.company("intuit_company_id").empty() ? company : model.company("intuit_company_id");
    const std::string path = model.company_config_obj.get_full_filename();
    // Tests the file's access rights, which matter because the file holds the tokens.
    const bool owner_only = platform::is_owner_only(path);
    show(fill(STATUS_COMPANY, {id, model.company("name")}));
    show(fill(STATUS_FILE, {path, owner_only ? "owner-only" : "readable by others"}));
    std::string env_value;
    const bool env_set = platform::get_env("VARMO_ENV", env_value);
    const std::string environment = model.is_development() ? "development" : "production";
    show(fill(STATUS_ENVIRONMENT, {environment, env_set ? "VARMO_ENV=" + env_value : "VARMO_ENV not set"}));
    // The last two members start as null and stay so when no valid refresh time is known.
    // varmo_env is null when the variable is not set, which keeps it apart from one set to an
    // empty text.
    status = {{"intuit_company_id", id},
              {"name", model.company("name")},
              {"file", path},
              {"owner_only", owner_only},
              {"environment", environment},
              {"varmo_env", env_set ? nlohmann::ordered_json(env_value) : nlohmann::ordered_json()},
              {"last_refresh_time", model.company("last_refresh_time")},
              {"access_token_seconds_left", nullptr},
              {"refresh_token_use_by", nullptr}};
    if (checked) status["tokens_work_for"] = *checked;

    const auto now = model.now();
    const auto refreshed = Model::refresh_time_of(model.company("last_refresh_time"));
    // Without a refresh time neither expiry can be worked out, so the report ends here, in record
    // mode still with its one record.
    if (!refreshed) {
        show(fill(STATUS_ACCESS, {"unknown: no valid refresh time; the next command refreshes it"}));
        show(fill(STATUS_REFRESH, {"unknown age"}));
        return finish();
    }
    long long lifetime = 0;
    try {
        // An expires value that is not a number leaves the lifetime at 0. The token then ends at
        // the moment of its refresh and is shown as expired.
        lifetime = std::stoll(model.company("expires"));
    } catch (const std::exception&) {
    }
    const auto access_end = *refreshed + std::chrono::seconds(lifetime);
    // With a refresh at 10:00, a lifetime of 3600 seconds and the time 10:45, left is 900 seconds
    // and the line says "expires in 15 minutes". At 11:30 it is -1800, which the line shows as
    // expired and the record as 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(access_end - now);
    show(fill(STATUS_ACCESS, {(left.count() > 0 ? "expires in " + span_text(left)
                                                : std::string("expired; the next command refreshes it")) +
                              " (refreshed " + model.company("last_refresh_time") + ")"}));
    // A refresh time ahead of the clock gives a negative age; the line below shows it as 0
    // seconds.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *refreshed);
    const auto deadline = *refreshed + std::chrono::hours(24 * REFRESH_TOKEN_DAYS);
    const std::string deadline_text = local_date(deadline);
    show(fill(STATUS_REFRESH, {span_text(std::max(age, std::chrono::seconds(0))) + " old, must be used by " +
                               deadline_text + " (it lapses 100 days after its last use)"}));
    status["access_token_seconds_left"] = std::max<long long>(left.count(), 0);
    status["refresh_token_use_by"] = deadline_text;
    // Whole days, rounded down: 13 days and 23 hours are 335 hours and give 13, which warns, while
    // 336 hours give 14 and do not. A deadline already past is tested first and has its own text.
    // Both go to standard error, so the record on standard output stays intact.
    const auto days_left = std::chrono::duration_cast<std::chrono::hours>(deadline - now).count() / 24;
    if (deadline <= now)
        view.show_stderr(fill(RECONSENT_NOW, {id, deadline_text}));
    else if (days_left < RECONSENT_WARNING_DAYS)
        view.show_stderr(fill(RECONSENT_SOON, {id, deadline_text, std::to_string(days_left)}));
    return finish();
}

// Reads the CompanyInfo record of the connected company as proof that the service takes the
// tokens. A name that is not a text gives "", which the caller still treats as a completed check.
std::string CompanyStatus::check_tokens() {
    // A refused token ends the run through the controller base, which says why.
    model.connect();
    const qbo::Record info = model.qb_client->get("CompanyInfo", model.qb_client->config().company_id);
    const qbo::Json name = info.member("CompanyName");
    return name.is_string() ? name.get<std::string>() : std::string();
}

// Texts appear without quotes and a boolean as True or False. Signed and unsigned integers are
// read by their own type, so a value above the signed 64-bit range keeps its digits. Arrays and
// objects fall to the default and become one line of JSON, which keeps each member on its line.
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
