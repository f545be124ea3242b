// varmo-connect: the connect service that varmo's quickstart and company connect send the
// browser to. `varmo-connect --settings FILE` serves; `--check` reads the settings and opens
// the database; `kept list` shows the realms whose tokens are kept (never a token).

#include "service.hpp"
#include "settings.hpp"
#include "store.hpp"

#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr const char* DEFAULT_SETTINGS = "/etc/varmo-connect/settings.json";

// Seconds since the epoch as UTC text: 0 gives 1970-01-01T00:00:00Z. That is 20 characters and a
// terminator, well within the 32 bytes.
std::string utc(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Each connection holds a socket: the soft limit goes up to the hard one.
void raise_file_limit() {
    rlimit limit {};
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails the service goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Returns the exit status: 0 when done, 1 for a failure while serving, 2 for settings or a
// certificate that cannot be used, 3 for the database. Errors on the command line get the status
// CLI11 chooses.
int run(int argc, char** argv) {
    CLI::App app("varmo-connect: the OAuth connect service for varmo", "varmo-connect");
    std::string settings_file = DEFAULT_SETTINGS;
    bool check = false;
    app.add_option("--settings", settings_file, "The settings file (default " + std::string(DEFAULT_SETTINGS) + ")");
    app.add_flag("--check", check, "Read the settings, open the database, say what is wrong or that all is well");
    app.set_version_flag("--version", "varmo-connect " VARMO_VERSION_TEXT);
    CLI::App* kept = app.add_subcommand("kept", "The tokens kept for connects that asked for it");
    CLI::App* kept_list = kept->add_subcommand("list", "Realm ids and times of the kept tokens (never a token)");
    // `varmo-connect kept` without a further subcommand is a parse error, so it does not fall
    // through to serving.
    kept->require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing; exit() prints the text that belongs
        // to the exception and gives 0 for those two.
        return app.exit(e);
    }

    connect_service::Settings settings;
    if (!settings.load(settings_file)) {
        for (const std::string& text : settings.errors())
            std::fprintf(stderr, "varmo-connect: %s\n", text.c_str());
        return 2;
    }
    // The file holds the client secrets and the keys: others have no business reading it.
    struct stat info {};
    // Any permission bit for others triggers the warning: mode 0644 leaves 4 after the mask, 0640
    // leaves 0. It is only a warning, and the program goes on.
    if (::stat(settings_file.c_str(), &info) == 0 && (info.st_mode & S_IRWXO) != 0)
        std::fprintf(stderr, "varmo-connect: warning: the settings file %s is readable by others; it holds secrets\n",
                     settings_file.c_str());
    std::unique_ptr<connect_service::Store> store;
    try {
        // Opened before the modes part, because the check, the list and the service all need the
        // database.
        store = connect_service::open_store(settings.database);
    } catch (const connect_service::StoreError& e) {
        std::fprintf(stderr, "varmo-connect: %s (setting database in %s)\n", e.what(), settings.path.c_str());
        return 3;
    }
    // Tested before the subcommand, so `--check kept list` does the check and lists nothing.
    if (check) {
        // Constructing the server loads the certificate and key without binding a port, so the
        // check can run beside a service that is already listening. Without a certificate in the
        // settings there is nothing to try.
        if (!settings.tls_certificate.empty() &&
            !httplib::SSLServer(settings.tls_certificate.c_str(), settings.tls_private_key.c_str()).is_valid()) {
            std::fprintf(stderr,
                         "varmo-connect: Setting tls_certificate or tls_private_key in the settings file %s names "
                         "files that cannot be used as a certificate and its key\n",
                         settings.path.c_str());
            return 2;
        }
        std::printf("Settings %s are valid; the database answers; serving %zu environment%s at %s\n",
                    settings.path.c_str(), settings.environments.size(), settings.environments.size() == 1 ? "" : "s",
                    settings.public_url.c_str());
        return 0;
    }
    if (kept_list->parsed()) {
        try {
            for (const connect_service::KeptEntry& entry : store->kept())
                std::printf("%s\t%s\t%s\n", entry.realm_id.c_str(), entry.environment.c_str(),
                            utc(entry.kept_at).c_str());
        } catch (const connect_service::StoreError& e) {
            std::fprintf(stderr, "varmo-connect: %s\n", e.what());
            return 3;
        }
        return 0;
    }
    raise_file_limit();
    try {
        // Opening the log throws when the file cannot be opened, which the handler below turns
        // into status 1 before anything listens. The log and the store outlive the call to serve,
        // which uses both until it returns.
        connect_service::AccessLog log(settings.access_log);
        return connect_service::serve(settings, *store, log);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varmo-connect: %s\n", e.what());
        return 1;
    }
}

} // namespace

// Catches what run() lets through from outside its own try blocks, so such a failure ends with a
// message and status 1 instead of std::terminate.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varmo-connect: %s\n", e.what());
        return 1;
    }
}
