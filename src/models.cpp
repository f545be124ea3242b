/*
 * Holds the state of a run: the global and company settings, the installation's endpoints and
 * secrets, and the clients built from them. Settings files are found through an ordered list of
 * directories, and their errors are gathered in the model's own list. The company settings must be
 * read before connect, because the clients take their tokens and company id from there. connect
 * loads the installation once, builds the OAuth client, refreshes the tokens when they are due and
 * then builds the API client; both share one transport. Refreshed tokens go back into the company
 * settings and to disk, so that the next run can use them.
 */
#include "models.hpp"

#include "wexlib/install.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

using Json = nlohmann::ordered_json;

// The defaults and schemas are built when a Model first needs them, not at start-up: a run
// that prints its version and ends builds none.

const Json& global_defaults() {
    static const Json value = {
        {"company", "default"}, {"fields", "essential"}, {"format", "tsv"}, {"logfile", ""}, {"loglevel", "info"}};
    return value;
}

// An empty list leaves "enum" out, since an enum without values would accept no text at all.
Json string_member(const std::vector<std::string>& allowed = {}) {
    Json schema = {{"type", "string"}};
    if (!allowed.empty()) schema["enum"] = allowed;
    return schema;
}

// The allowed names come from the same tables that parse_global_settings reads, so a choice added
// to a table is accepted in both places. A member not listed here breaks the schema, so a new
// setting needs an entry here as well as a default.
const Json& global_schema() {
    static const Json value = {{"type", "object"},
                               {"properties",
                                {{"company", string_member()},
                                 {"fields", string_member(names_of(FIELD_CHOICES))},
                                 {"format", string_member(names_of(FORMATS))},
                                 {"logfile", string_member()},
                                 {"loglevel", string_member({"debug", "info", "warn", "error"})}}},
                               {"additionalProperties", false}};
    return value;
}

const Json& company_defaults() {
    static const Json value = {
        {"access_token", ""}, {"refresh_token", ""}, {"expires", ""}, {"last_refresh_time", ""}, {"name", ""}};
    return value;
}

// All members are text, "expires" too: a lifetime is kept as "3600" and parsed when it is needed.
// None is marked as required, and intuit_company_id has no default, so a cleared configuration
// lacks it.
const Json& company_schema() {
    static const Json value = {{"type", "object"},
                               {"properties",
                                {{"access_token", string_member()},
                                 {"refresh_token", string_member()},
                                 {"expires", string_member()},
                                 {"last_refresh_time", string_member()},
                                 {"name", string_member()},
                                 {"intuit_company_id", string_member()}}},
                               {"additionalProperties", false}};
    return value;
}

constexpr const char* MSG_OPEN_TO_OTHERS =
    "Warning: %s can be read or written by other users, and it holds %s; make it owner-only with: %s";

} // namespace

Model::Model(std::string name_, std::string version_) : name(std::move(name_)), version(std::move(version_)) {
    // Follows is_development, as the choice of the installation section does, so the OAuth
    // environment and the section's endpoints stay in step.
    environment = is_development() ? "sandbox" : "production";
    application_dir_ = platform::executable_dir();
    // The order is the precedence, because get_full_filename stops at the first directory that has
    // the file. The two relative entries depend on the directory the program is started in.
    config_directories = {".", "./etc", application_dir_, platform::join_path(application_dir_, "etc")};
    std::string extra;
    if (platform::get_env("VARMOPATH", extra)) config_directories.push_back(extra);
    // The per-user home comes last, so that every other place still wins.
    if (!user_home().empty()) config_directories.push_back(user_home());

    // A copy, because the shared defaults are constant and the log file's name depends on this
    // model's name.
    Json defaults = global_defaults();
    defaults["logfile"] = name + ".log";
    global_config_obj.set_default_config(defaults);
    global_config_obj.set_schema(global_schema());
    company_config_obj.set_default_config(company_defaults());
    company_config_obj.set_schema(company_schema());
    // The company file holds the tokens: only its owner may read or write it.
    company_config_obj.set_owner_only(true);
    // The time is read through this function by both now_string and _refresh_needed, so replacing
    // it moves the stamp and the age check together.
    clock_ = [] { return std::chrono::system_clock::now(); };
}

bool Model::is_development() const {
    std::string value;
    return platform::get_env("VARMO_ENV", value) && value == "development";
}

// ---- settings ------------------------------------------------------------------------------

std::optional<std::string> Model::get_full_filename(const std::string& filename) {
    // Only existence is tested: a file that exists but cannot be read or parsed still hides one of
    // the same name further down the list.
    for (const std::string& dir : config_directories) {
        std::string candidate = platform::join_path(dir, filename);
        if (platform::exists(candidate)) return candidate;
    }
    std::string joined;
    for (size_t i = 0; i < config_directories.size(); ++i)
        joined += (i ? ";" : "") + config_directories[i];
    add_error("Could not find configuration file " + filename);
    add_error("We searched the following directories: " + joined);
    return std::nullopt;
}

bool Model::read_config(wexlib::ConfigObject& object, const std::string& filename,
                        std::optional<wexlib::edict>& record) {
    auto path = get_full_filename(filename);
    if (!path) return false;
    object.set_full_filename(*path);
    // The object keeps its errors from earlier calls, so the count taken before the read marks
    // where the new ones begin; without it old errors would be added to the model again. The
    // record is replaced only on success, so a failed read leaves the previous settings in force.
    const size_t known = object.errors().size();
    auto result = object.read_config();
    if (!result) {
        add_errors(std::vector<std::string>(object.errors().begin() + static_cast<long>(known), object.errors().end()));
        return false;
    }
    record = std::move(*result);
    return true;
}

bool Model::read_global_config() {
    const bool read = read_config(global_config_obj, name + config_extension, global_config);
    // Runs after a failed read too, so that the parsed format and field choice match whatever
    // record is now held.
    parse_global_settings();
    return read;
}

// Keeps parsed copies of two text settings. Whatever replaces the global record or changes one of
// the two must call this, or the output would still follow the old choice. A missing or unknown
// name is no error here but takes the fallback.
void Model::parse_global_settings() {
    output_format_ = parse_named(FORMATS, global("format")).value_or(OutputFormat::csv);
    field_choice_ = parse_named(FIELD_CHOICES, global("fields")).value_or(FieldChoice::essential);
}

bool Model::read_company_config(const std::string& company_name) {
    // The permission check comes after the read because only then is the file's full path known.
    if (!read_config(company_config_obj, company_name + config_extension, company_config)) return false;
    warn_if_open(company_config_obj.get_full_filename(), "the company's tokens");
    return true;
}

// A path is remembered only once it has been warned about, so a file found closed is checked again
// on the next call. Without a warning sink nothing is checked or remembered, and a sink set later
// still gets the warning.
void Model::warn_if_open(const std::string& path, const char* holding) {
    // Once a run for each file; a file whose access cannot be told gets no warning.
    if (!warn_ || std::find(warned_open_.begin(), warned_open_.end(), path) != warned_open_.end()) return;
    if (platform::open_to_others(path) != true) return;
    warned_open_.push_back(path);
    warn_(wexlib::fill(MSG_OPEN_TO_OTHERS, {path, holding, platform::owner_only_command(path)}));
}

// Writes an empty record when no settings were read or set. As in read_config, only the errors
// this write adds are passed on.
bool Model::write_global_config() {
    const size_t known = global_config_obj.errors().size();
    if (global_config_obj.write_config(global_config.value_or(wexlib::edict()))) return true;
    add_errors(std::vector<std::string>(global_config_obj.errors().begin() + static_cast<long>(known),
                                        global_config_obj.errors().end()));
    return false;
}

bool Model::write_company_config() {
    const size_t known = company_config_obj.errors().size();
    if (company_config_obj.write_config(company_config.value_or(wexlib::edict()))) return true;
    add_errors(std::vector<std::string>(company_config_obj.errors().begin() + static_cast<long>(known),
                                        company_config_obj.errors().end()));
    return false;
}

void Model::clear_global_config() {
    global_config = global_config_obj.get_default_config();
    parse_global_settings();
}

void Model::clear_company_config() { company_config = company_config_obj.get_default_config(); }

// Starts an empty record when none was read, so the defaults are not filled in here. The value is
// not checked against the schema at this point.
void Model::set_global_config_variable(const std::string& member, const std::string& value) {
    if (!global_config) global_config = wexlib::edict();
    global_config->set(member, value);
    if (member == "format" || member == "fields") parse_global_settings();
}

void Model::set_company_config_variable(const std::string& member, const std::string& value) {
    if (!company_config) company_config = wexlib::edict();
    company_config->set(member, value);
}

void Model::set_company_config_last_refresh_time() { set_company_config_variable("last_refresh_time", now_string()); }

// Local time without seconds, such as "2024-03-07 09:05": the form that refresh_time_of reads
// back. A change of this format must be made there too, or each stored stamp would fail to parse
// and force a refresh.
std::string Model::now_string() const {
    std::tm now = platform::local_tm(std::chrono::system_clock::to_time_t(clock_()));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &now);
    return buffer;
}

// Gives "" when no settings are loaded, so callers need not test the record first.
std::string Model::global(const std::string& member) const {
    return global_config ? global_config->get_text(member) : std::string();
}

std::string Model::company(const std::string& member) const {
    return company_config ? company_config->get_text(member) : std::string();
}

std::string Model::get_company() const { return global("company"); }
std::string Model::get_logfile() const { return global("logfile"); }

// Empty when the platform names no base folder; callers test for that before they use it as a
// directory.
std::string Model::user_home() const {
    const std::string base = platform::user_config_dir();
    return base.empty() ? std::string() : platform::join_path(base, name);
}

std::string Model::home_global_file() const { return platform::join_path(user_home(), name + config_extension); }

bool Model::make_user_home() {
    if (user_home().empty()) {
        add_error("No per-user configuration home: neither XDG_CONFIG_HOME nor HOME (APPDATA on Windows) names a "
                  "folder");
        return false;
    }
    std::string detail;
    if (platform::make_private_directory(user_home(), detail)) return true;
    add_error("Could not make the per-user configuration home " + user_home() + ": " + detail);
    return false;
}

// The places are written out by hand, so this text must change together with the directory list in
// the constructor.
std::string Model::search_path_hint() const {
    const std::string home = user_home().empty() ? std::string("(none: HOME is not set)") : user_home();
    return "varmo looks in . and ./etc, the program's directory and its etc, VARMOPATH when set, then the per-user "
           "home " +
           home + " ('varmo quickstart --home' writes there); --config-dir DIR searches DIR alone";
}

// A bare name such as "varmo.log" goes to the per-user home when the global settings were found
// there, instead of into whatever directory the run was started in. A name with a separator, such
// as "logs/varmo.log", is used as it is.
std::string Model::log_path() const {
    std::string logfile = get_logfile();
    const bool bare = logfile.find_first_of(std::string("/") + platform::path_separator()) == std::string::npos;
    const std::string home = user_home();
    if (bare && !home.empty() && global_config_obj.get_path() == home) return platform::join_path(home, logfile);
    return logfile;
}

std::string Model::get_loglevel() const { return global("loglevel"); }

// ---- service connection --------------------------------------------------------------------

bool Model::load_installation() {
    if (installation_loaded_) return true;
    wexlib::InstallSettings settings;
    wexlib::EnvironmentSettings env;
    const std::string section = is_development() ? "development" : "production";
    const bool read = settings.load(application_dir_);
    installation_file = settings.path();
    if (read) warn_if_open(settings.path(), "the client secret");
    if (!read || !settings.environment(section, env)) {
        add_errors(settings.errors());
        return false;
    }
    // Only the connect service's route needs these two: an installation with its own app may
    // leave them out.
    if (env.connect_host.empty()) connect_service_missing_.push_back(settings.missing_text(section + ".connect_host"));
    if (!settings.port_token_key(port_token_key_)) connect_service_missing_.push_back(settings.errors().back());
    client_id = env.client_id;
    client_secret = env.client_secret;
    // Registered before a transport exists, as the tracing transport is given this set when it is
    // built.
    secrets_.add(client_secret);
    secrets_.add(port_token_key_);
    connect_url = env.connect_host + wexlib::CONNECT_PATH;
    redirect_url = env.connect_host + wexlib::CONNECT_REDIRECT_PATH;
    api_host_ = env.api_host;
    token_url_ = env.token_url;
    userinfo_url_ = env.userinfo_url;
    authorize_url = env.authorize_url;
    direct_redirect_uri = env.redirect_uri;
    installation_loaded_ = true;
    std::string env_value;
    // The comparison is exact, so "Development" selects production; the warning makes such a slip
    // visible.
    if (warn_ && platform::get_env("VARMO_ENV", env_value) && env_value != "development")
        warn_("Warning: VARMO_ENV is \"" + env_value +
              "\", which is not \"development\": the production settings are used");
    return true;
}

// Stricter than load_installation: it also fails when only the connect service's own settings are
// absent, and adds their messages on each call.
bool Model::load_connect_service() {
    if (!load_installation()) return false;
    if (connect_service_missing_.empty()) return true;
    add_errors(connect_service_missing_);
    return false;
}

void Model::announce_target() {
    // The flag is set only when there is a sink, so a call made before one is set does not use up
    // the single announcement.
    if (announced_ || !info_) return;
    announced_ = true;
    info_("Company " + company("intuit_company_id") + " (" + company("name") + "), " +
          (is_development() ? "development" : "production") + " environment");
}

// Built on first use and then kept, so the timeout and the status line must be set before the
// first call; later changes do not reach the existing transport. Clients hold a reference to what
// is returned, so both transports stay members of the model.
wexlib::http::Transport& Model::transport() {
    if (!transport_) {
        wexlib::http::ProgressHook progress;
        if (status_line_ && status_line_->enabled()) {
            progress = [line = status_line_](const wexlib::http::Request& request, std::chrono::milliseconds elapsed,
                                             unsigned long long received, bool done) {
                // Only a request that has taken more than a second shows.
                if (done)
                    line->set("request", "");
                else if (elapsed >= std::chrono::seconds(1))
                    line->set("request",
                              wexlib::transfer_progress_text(elapsed, received, request.attempt, request.attempts));
            };
        }
        wexlib::http::Limits limits = wexlib::http::limits_from_environment();
        // Zero means no timeout was chosen and leaves the limits from the environment as they are;
        // a chosen one is applied on top of them.
        if (timeout_seconds_ > 0) limits = wexlib::http::with_timeout(limits, timeout_seconds_);
        transport_ = wexlib::http::make_curl_transport("varmo/" + version, std::move(progress), limits);
    }
    // Tested on every call, so tracing turned on later wraps the existing transport, but only for
    // clients built after that.
    if (trace_level_ > 0 && trace_sink_) {
        if (!traced_transport_)
            traced_transport_ = wexlib::http::make_tracing_transport(*transport_, trace_level_, trace_sink_, secrets_);
        return *traced_transport_;
    }
    return *transport_;
}

// Needs the values that load_installation fills in. The new client starts without tokens, which
// make_clients relies on to tell whether this run has refreshed.
void Model::make_auth_client() {
    intuit::OAuthConfig config;
    config.client_id = client_id;
    config.client_secret = client_secret;
    config.redirect_uri = redirect_url;
    config.environment = environment;
    config.token_url = token_url_;
    config.userinfo_url = userinfo_url_;
    auth_client = std::make_unique<intuit::OAuthClient>(config, transport());
}

void Model::connect(bool force_refresh) { make_clients(true, force_refresh); }

void Model::connect_without_refresh() { make_clients(false, false); }

// The order matters: the installation supplies the endpoints, the OAuth client must exist before
// company_refresh uses it, and the API client comes last so that it starts with the newest token.
void Model::make_clients(bool refresh, bool force_refresh) {
    if (!load_installation()) throw SettingsError("installation settings");
    make_auth_client();
    // The stored tokens join the secrets before the first request that could carry them.
    secrets_.add(company("access_token"));
    secrets_.add(company("refresh_token"));
    announce_target();

    if (refresh && (force_refresh || _refresh_needed())) company_refresh();

    // Without a refresh in this run the stored access token still serves.
    qbo::ClientConfig api;
    api.api_host = api_host_;
    api.company_id = company("intuit_company_id");
    api.access_token = auth_client->has_access_token() ? auth_client->access_token() : company("access_token");
    qb_client = std::make_unique<qbo::Client>(api, transport());
    // The function captures this model, so the model must stay at its address for as long as the
    // client lives. Going through company_refresh also saves the new tokens, where a bare refresh
    // would leave the replaced one on disk.
    qb_client->set_reauthorizer([this] {
        company_refresh();
        return auth_client->access_token();
    });
}

// Uses a client of its own with the given company and token, so the stored company settings and
// qb_client stay untouched. It has no reauthorizer, so an expired token is not renewed here. The
// installation must be loaded already, as the host comes from there. A name that is missing or not
// text gives "".
std::string Model::read_company_name(const std::string& realm, const std::string& access_token) {
    qbo::ClientConfig api;
    api.api_host = api_host_;
    api.company_id = realm;
    api.access_token = access_token;
    qbo::Client client(api, transport());
    const Json name = client.get("CompanyInfo", realm).member("CompanyName");
    return name.is_string() ? name.get<std::string>() : std::string();
}

void Model::company_refresh() {
    try {
        // Only a refusal by the service becomes a RefreshException; network errors and an answer
        // without a token pass through unchanged. In each case the stored tokens have not been
        // touched yet.
        auth_client->refresh(company("refresh_token"));
    } catch (const intuit::OAuthError& e) {
        throw RefreshException(e);
    }
    // "expires" is kept as the connect stored it, and the refresh rule reads it against this
    // new time stamp: that is the design's rule, not an oversight. A token that the service
    // ends early is a matter for the API's 401 answer, not for this rule.
    secrets_.add(auth_client->access_token());
    secrets_.add(auth_client->refresh_token());
    set_company_config_variable("access_token", auth_client->access_token());
    set_company_config_variable("refresh_token", auth_client->refresh_token());
    set_company_config_last_refresh_time();
    // Marks the end of the earlier errors, so that the warning lists only what this write added.
    // They also stay in the model's error list, although the run goes on.
    const size_t known = errors().size();
    if (!write_company_config() && warn_) {
        // The new refresh token would be lost with this run: say so, and go on.
        warn_("Warning: the refreshed tokens could not be saved to the company configuration file:");
        for (size_t i = known; i < errors().size(); ++i)
            warn_(errors()[i]);
    }
}

namespace {

// The fields of a refresh time stamp, "YYYY-M-D H:M" with one or two digits after the year;
// false for any other text. Read by hand: a std::regex costs more to build than the whole
// rest of a run's settings work.
bool read_time_stamp(const std::string& text, int (&parts)[5]) {
    // Each entry gives the digits a field may have and the character that must follow. The last
    // has '\0', which means none: the test for the end of the text takes its place.
    static constexpr struct {
        size_t min_digits, max_digits;
        char after;
    } FIELDS[] = {{4, 4, '-'}, {1, 2, '-'}, {1, 2, ' '}, {1, 2, ':'}, {1, 2, '\0'}};
    size_t i = 0;
    for (int f = 0; f < 5; ++f) {
        const size_t start = i;
        parts[f] = 0;
        // Stops at the field's maximum, so no number can overflow. "2024-3-7 9:05" gives 2024, 3,
        // 7, 9 and 5; in "2024-003-07" the third month digit stands where '-' must be, and the
        // text is refused.
        while (i < text.size() && i - start < FIELDS[f].max_digits && text[i] >= '0' && text[i] <= '9')
            parts[f] = parts[f] * 10 + (text[i++] - '0');
        if (i - start < FIELDS[f].min_digits) return false;
        if (FIELDS[f].after) {
            if (i >= text.size() || text[i] != FIELDS[f].after) return false;
            ++i;
        }
    }
    // Anything left over refuses the stamp, so "2024-3-7 9:05:30" with its seconds is not
    // accepted.
    return i == text.size();
}

// A whole number with an optional sign and white space around it.
bool is_whole_number(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    while (i < text.size() && space(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits) return false;
    while (i < text.size() && space(text[i]))
        ++i;
    return i == text.size();
}

} // namespace

std::optional<std::chrono::system_clock::time_point> Model::refresh_time_of(const std::string& stamp) {
    int m[5];
    if (!read_time_stamp(stamp, m)) return std::nullopt;
    std::tm fields {};
    fields.tm_year = m[0] - 1900;
    fields.tm_mon = m[1] - 1;
    fields.tm_mday = m[2];
    fields.tm_hour = m[3];
    fields.tm_min = m[4];
    // Checked before the conversion, which could carry an hour of 25 into the next day. A month of
    // 0 gives -1 and passes this test, but the comparison at the end refuses it, as a converted
    // month lies between 0 and 11.
    if (fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 || fields.tm_min > 59)
        return std::nullopt;
    auto stored = platform::from_local_tm(fields);
    if (!stored) return std::nullopt;
    // A moment beyond the clock's range (from 2262-04-12 on) cannot be compared with now.
    using Clock = std::chrono::system_clock;
    static const std::time_t earliest = Clock::to_time_t(Clock::time_point::min());
    static const std::time_t latest = Clock::to_time_t(Clock::time_point::max());
    if (*stored <= earliest || *stored >= latest) return std::nullopt;
    // A day the month lacks (Feb 31) would otherwise be carried into the next month.
    const std::tm back = platform::local_tm(*stored);
    if (back.tm_mday != fields.tm_mday || back.tm_mon != fields.tm_mon) return std::nullopt;
    return Clock::from_time_t(*stored);
}

// Looks only in the directory of the global settings file, not along the whole search path. A file
// counts as a company when it is a JSON object with a refresh_token member, even an empty one; a
// file that cannot be read or parsed is passed over without an error.
std::vector<CompanyFile> Model::company_files() const {
    std::vector<CompanyFile> out;
    const std::string dir = global_config_obj.get_path();
    const std::string global_name = name + config_extension;
    for (const std::string& path : platform::glob(platform::join_path(dir, "*" + config_extension))) {
        const std::string file =
            path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
        // These two match the same pattern but hold no company, so they are left out before being
        // opened.
        if (file == global_name || file == wexlib::INSTALL_FILE_NAME) continue;
        std::string text, detail;
        if (platform::read_file(path, text, detail) != platform::FileStatus::ok) continue;
        Json doc;
        std::string error;
        if (!wexlib::parse_json(text, doc, error) || !doc.is_object() || !doc.contains("refresh_token")) continue;
        // Values of another type read as "", so one odd member does not drop the company from the
        // list.
        const auto member = [&doc](const char* key) {
            auto it = doc.find(key);
            return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        CompanyFile company;
        company.path = path;
        // The file name without its extension is the name that read_company_config takes to find
        // this file again.
        company.company = file.substr(0, file.size() - config_extension.size());
        company.intuit_company_id = member("intuit_company_id");
        company.name = member("name");
        company.last_refresh_time = member("last_refresh_time");
        company.expires = member("expires");
        company.owner_only = platform::is_owner_only(path);
        out.push_back(std::move(company));
    }
    return out;
}

// Tells whether the access token is too old to use, judged by the stored stamp and lifetime alone,
// without asking the service. Whatever cannot be judged counts as due, since a needless refresh
// costs one request while a stale token would make the API call fail.
bool Model::_refresh_needed() const {
    const std::string expires = company("expires");
    // A time stamp or lifetime that does not parse cannot show the token fresh: refresh.
    const auto stored = refresh_time_of(company("last_refresh_time"));
    if (!stored || !is_whole_number(expires)) return true;
    double limit;
    // The text is known to be a whole number, so what can still fail is its size: one beyond long
    // long throws and leads to a refresh.
    try {
        limit = static_cast<double>(std::stoll(expires));
    } catch (const std::exception&) {
        return true;
    }
    const double elapsed = std::chrono::duration<double>(clock_() - *stored).count();
    // The token counts as expired 30 seconds early, so that it does not run out during a request.
    // With a lifetime of 3600 an age of 3570 seconds is still good and 3571 is not. The stamp has
    // no seconds, so the age can come out up to a minute too high, which errs towards refreshing.
    return elapsed > limit - 30;
}
