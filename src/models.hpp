#pragma once
// The Model: the one object of a run that holds the settings (the global and the company
// configuration), the service connection and the exit codes.

#include "exit_code.hpp"
#include "output/formats.hpp"

#include "wexlib/config.hpp"
#include "wexlib/edict.hpp"
#include "wexlib/error.hpp"
#include "wexlib/http.hpp"
#include "wexlib/progress.hpp"
#include "wexlib/trace.hpp"

#include "intuit/oauth.hpp"
#include "qbo/client.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// The token refresh failed: Intuit's identity service refused it. cause() is its failure.
class RefreshException : public std::runtime_error {
public:
    explicit RefreshException(const intuit::OAuthError& cause) : std::runtime_error(cause.what()), cause_(cause) {}
    const intuit::OAuthError& cause() const { return cause_; }

private:
    intuit::OAuthError cause_;
};

/// A setting of the installation that the command needs is missing or invalid; the texts are
/// on the Model's error list.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One company file of the configuration directory, as read without calling the service.
struct CompanyFile {
    std::string path;
    std::string company; // the file's name without its extension: what varmo.json's company names
    std::string intuit_company_id, name, last_refresh_time, expires;
    bool owner_only = false;
};

class Model : public wexlib::Error {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    Model(std::string name, std::string version);

    // The exit codes (exit_code.hpp) as the ints that handlers return.
    static constexpr int EXIT_SUCCESS = status(ExitCode::EXIT_SUCCESS);
    static constexpr int EXIT_USER_BREAK = status(ExitCode::EXIT_USER_BREAK);
    static constexpr int EXIT_CONFIG_ERROR = status(ExitCode::EXIT_CONFIG_ERROR);
    static constexpr int EXIT_SYNTAX_ERROR = status(ExitCode::EXIT_SYNTAX_ERROR);
    static constexpr int EXIT_FILE_ERROR = status(ExitCode::EXIT_FILE_ERROR);
    static constexpr int EXIT_OBJECT_CREATION_ERROR = status(ExitCode::EXIT_OBJECT_CREATION_ERROR);
    static constexpr int EXIT_ATTRIBUTE_MISSING = status(ExitCode::EXIT_ATTRIBUTE_MISSING);
    static constexpr int EXIT_ATTRIBUTE_INVALID = status(ExitCode::EXIT_ATTRIBUTE_INVALID);
    static constexpr int EXIT_DATE_INVALID = status(ExitCode::EXIT_DATE_INVALID);
    static constexpr int EXIT_INTUIT_CONNECT_FAILED = status(ExitCode::EXIT_INTUIT_CONNECT_FAILED);
    static constexpr int EXIT_QUICKBOOKS_EXCEPTION = status(ExitCode::EXIT_QUICKBOOKS_EXCEPTION);
    static constexpr int EXIT_QUERY_FAILED = status(ExitCode::EXIT_QUERY_FAILED);
    static constexpr int EXIT_REPORT_FAILED = status(ExitCode::EXIT_REPORT_FAILED);

    // ---- settings ----------------------------------------------------------------------
    std::string name;
    std::string version;
    std::vector<std::string> config_directories;
    std::string config_extension = ".json";
    wexlib::ConfigObject global_config_obj;
    wexlib::ConfigObject company_config_obj;
    std::optional<wexlib::edict> global_config;
    std::optional<wexlib::edict> company_config;

    void set_config_directories(std::vector<std::string> directories) { config_directories = std::move(directories); }
    const std::string& get_config_extension() const { return config_extension; }
    /// The first path along the search path at which the file exists; nullopt with two texts.
    std::optional<std::string> get_full_filename(const std::string& filename);
    bool read_global_config();
    bool read_company_config(const std::string& company);
    bool write_global_config();
    bool write_company_config();
    void clear_global_config();
    void clear_company_config();
    void set_global_config_variable(const std::string& member, const std::string& value);
    void set_company_config_variable(const std::string& member, const std::string& value);
    void set_company_config_last_refresh_time();
    /// The current local time as "%Y-%m-%d %H:%M" (seconds dropped).
    std::string now_string() const;
    std::string get_company() const;
    std::string get_logfile() const;
    /// The per-user configuration home (platform::user_config_dir()/varmo), the search path's
    /// last place; empty when the environment names no such folder.
    std::string user_home() const;
    /// The log file's path: get_logfile(), put beside the global file when that came from the
    /// per-user home and the name has no directory (the working directory may be anywhere).
    std::string log_path() const;
    /// The global file's path in the per-user home.
    std::string home_global_file() const;
    /// Makes the per-user home (owner-only) when it is missing; false with a text on the error
    /// list when there is none or it cannot be made.
    bool make_user_home();
    /// The line of the missing-global-file message that names the places searched and the two
    /// ways to name another.
    std::string search_path_hint() const;
    std::string get_loglevel() const;
    /// A member of the global record ("" when absent).
    std::string global(const std::string& member) const;
    /// The global record's "format", parsed when the record is read, cleared or set; csv when
    /// there is no record or the text names no format.
    OutputFormat output_format() const { return output_format_; }
    /// The global record's "fields", parsed likewise; essential unless it is exactly "all".
    FieldChoice field_choice() const { return field_choice_; }
    /// A member of the company record ("" when absent).
    std::string company(const std::string& member) const;

    // ---- service connection ------------------------------------------------------------
    std::string client_id;
    std::string client_secret;
    std::string connect_url;
    std::string redirect_url;
    std::string environment;
    std::unique_ptr<intuit::OAuthClient> auth_client;
    std::unique_ptr<qbo::Client> qb_client;

    bool is_development() const;
    /// Reads the installation settings of the chosen environment (client credentials, hosts,
    /// port-token key) once; false with texts on the error list when a needed one is missing.
    bool load_installation();
    /// The port-token key of the installation (after load_installation); never shown.
    const std::string& port_token_key() const { return port_token_key_; }
    /// Builds the OAuth client, refreshes the tokens when due (or forced), and builds the API
    /// client. Throws RefreshException when the identity service refuses the refresh,
    /// SettingsError when the installation lacks a setting; other client failures pass out.
    void connect(bool force_refresh = false);
    /// As connect, but the stored tokens are used as they are, however due: for a run that
    /// sends nothing (a dry run of new). Throws SettingsError when the installation lacks a setting.
    void connect_without_refresh();
    /// Refreshes the tokens now and stores them in the record and the company file.
    void company_refresh();
    /// True when the stored access token is due (or its time stamp or lifetime do not parse).
    bool _refresh_needed() const;
    /// The time a refresh time stamp ("%Y-%m-%d %H:%M", local time) names; nullopt when it
    /// does not parse, names no such time or one beyond the clock's range (2262-04-12 on).
    static std::optional<std::chrono::system_clock::time_point> refresh_time_of(const std::string& stamp);
    /// The current time of the Model's clock.
    std::chrono::system_clock::time_point now() const { return clock_(); }
    /// The company files in the global configuration file's folder (after read_global_config),
    /// in name order: each *.json there, other than the global file and the installation
    /// settings, that holds a JSON object with a refresh_token member. Unreadable files are skipped.
    std::vector<CompanyFile> company_files() const;

    // ---- seams for tests ---------------------------------------------------------------
    /// Replaces the HTTP transport (the default is libcurl, made on first use).
    void set_transport(std::unique_ptr<wexlib::http::Transport> transport) { transport_ = std::move(transport); }
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    /// Where warnings of the Model go (the entry points it at stderr).
    void set_warning_sink(std::function<void(const std::string&)> sink) { warn_ = std::move(sink); }
    void set_application_dir(std::string dir) { application_dir_ = std::move(dir); }
    /// Where info entries of the Model go (the entry points them at the view's log).
    void set_info_sink(std::function<void(const std::string&)> sink) { info_ = std::move(sink); }
    /// Traces every exchange at level (1: one line each, 2: with headers and bodies) to sink,
    /// secrets masked; 0 traces nothing. Takes effect for the transport made after the call.
    void set_trace(int level, wexlib::http::TraceSink sink) {
        trace_level_ = level;
        trace_sink_ = std::move(sink);
    }
    /// The status line on which a request that takes more than a second shows its progress.
    void set_status_line(wexlib::StatusLine* line) { status_line_ = line; }
    /// The values that traces mask (the Model adds its credentials and tokens as it reads them).
    wexlib::http::SecretMask& secrets() { return secrets_; }

private:
    bool read_config(wexlib::ConfigObject& object, const std::string& filename, std::optional<wexlib::edict>& record);
    /// Warns (once a run for each path) that a file holding secrets is open to other users,
    /// naming the command that closes it; the run goes on.
    void warn_if_open(const std::string& path, const char* holding);
    /// Parses the typed settings from the global record.
    void parse_global_settings();
    wexlib::http::Transport& transport();
    /// connect and connect_without_refresh: refresh says whether a due (or forced) refresh is made.
    void make_clients(bool refresh, bool force_refresh);

    /// The VARMO_ENV warning and the log line of what the run acts on, once per run.
    void announce_target();

    std::unique_ptr<wexlib::http::Transport> transport_;
    std::unique_ptr<wexlib::http::Transport> traced_transport_;
    Clock clock_;
    std::function<void(const std::string&)> warn_;
    std::function<void(const std::string&)> info_;
    int trace_level_ = 0;
    wexlib::http::TraceSink trace_sink_;
    wexlib::StatusLine* status_line_ = nullptr;
    wexlib::http::SecretMask secrets_;
    bool announced_ = false;
    std::vector<std::string> warned_open_;
    std::string application_dir_;
    bool installation_loaded_ = false;
    std::string port_token_key_;
    std::string api_host_, token_url_, userinfo_url_;
    OutputFormat output_format_ = OutputFormat::csv;
    FieldChoice field_choice_ = FieldChoice::essential;
};
