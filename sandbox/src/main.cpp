// varmo-sandbox: prints its base URL once it is ready, serves until SIGINT or SIGTERM.

#include "sandbox.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    sandbox::Options options;
    CLI::App app {"varmo-sandbox: a local stand-in for QuickBooks Online, Intuit's identity service "
                  "and varmo's connect service"};
    app.add_option("--port", options.port, "Port on 127.0.0.1; 0 or none picks a free one");
    app.add_option("--seed", options.seed_file, "Seed file that replaces the built-in sample company");
    app.add_option("--records", options.records, "Add this many generated invoices and customers");
    app.add_flag("--auto-approve", options.auto_approve, "Skip the consent page of the authorization flow");
    app.add_option("--write-install", options.write_install,
                   "Write a varmo installation settings file pointing at this sandbox");
    app.add_option("--write-config", options.write_config,
                   "Write varmo.json and a company file with fresh tokens into this directory");
    app.add_option("--client-id", options.client_id, "OAuth client id (default: generated)");
    app.add_option("--client-secret", options.client_secret, "OAuth client secret (default: generated)");
    app.add_option("--port-token-key", options.port_token_key, "Fernet key of port tokens (default: generated)");
    app.add_option("--redirect-uri", options.redirect_uris,
                   "Register a redirect URI of the app (repeatable); the sandbox's own connect stand-in is always "
                   "registered");
    // The macro returns from main on a bad option and also on --help, so none of the steps below
    // has run by then.
    CLI11_PARSE(app, argc, argv);

    // Every thread started from here on inherits the blocked signals; the main thread takes
    // them with sigwait, so no handler runs in the middle of a request.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the Sandbox and the serving thread exist: a thread started earlier would
    // leave the signals unblocked, and their default action would end the process without the
    // orderly stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sandbox::Sandbox server(options);
    std::string error;
    if (!server.init(error)) {
        std::cerr << "varmo-sandbox: " << error << "\n";
        return 1;
    }
    // Comes before the two files are written: with port 0 the number is settled only when the
    // socket is bound, and the files have to point at it.
    if (!server.bind()) {
        std::cerr << "varmo-sandbox: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    // An empty path means the option was not given.
    if (!options.write_install.empty() && !server.write_install(options.write_install, error)) {
        std::cerr << "varmo-sandbox: " << error << "\n";
        return 1;
    }
    sandbox::Json tokens;
    if (!options.write_config.empty() && !server.write_config(options.write_config, error, tokens)) {
        std::cerr << "varmo-sandbox: " << error << "\n";
        return 1;
    }
    // listen() blocks, so it gets its own thread. The lambda holds server by reference, which is
    // why main joins before it returns.
    std::thread serving([&server] { server.listen(); });
    // std::endl flushes, so a program reading this through a pipe gets the URL at once.
    std::cout << server.base_url() << std::endl;

    int received = 0;
    // A signal that arrived during start-up is still pending and is taken here immediately.
    sigwait(&signals, &received);
    // stop() goes first, because join() waits until listen() has returned.
    server.stop();
    serving.join();
    return 0;
}
