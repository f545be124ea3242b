#include "varmo.hpp"

#include "cli/completion.hpp"
#include "commands/base.hpp"
#include "models.hpp"
#include "output/export_formats.hpp"
#include "views.hpp"

#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "wexlib/trace.hpp"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace varmo {

std::string version() {
    std::string value;
    std::string text = VARMO_VERSION_TEXT;
    if (platform::get_env("VARMO_ENV", value) && value == "development") text += " development";
    return text;
}

namespace {

// `varmo --version` alone (or a long prefix only it has: --vers and longer) is answered before
// the parsers of every command are built, with the text CLI11 would print.
bool lone_version(const std::vector<std::string>& words) {
    const std::string_view flag = "--version";
    return words.size() == 1 && words[0].size() >= 6 && flag.substr(0, words[0].size()) == words[0];
}

// Ends the process once what it printed is out: nothing is open any more (the log file is
// opened for each line), and freeing what the run built (a thousand records, the parsers)
// only costs time. The sanitizer build frees it all, so that a leak still shows there.
int finish(int code, Ending ending) {
#if !defined(__SANITIZE_ADDRESS__)
    if (ending == Ending::exit_process) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
#else
    (void)ending;
#endif
    return code;
}

int run_command(const std::vector<std::string>& words, VarmoConsoleView& view, Model& model);

} // namespace

int run(const std::vector<std::string>& words, Ending ending) {
    const std::string VERSION = version();
    if (lone_version(words)) {
        std::cout << NAME << ' ' << VERSION << " - " << COPYRIGHT << std::endl;
        return finish(0, ending);
    }
    VarmoConsoleView view(NAME, VERSION, COPYRIGHT);
    Model model(NAME, VERSION);
    return finish(run_command(words, view, model), ending);
}

namespace {

// `varmo __complete COUNT WORDS... [CURRENT]`, asked by the completion scripts: the candidates
// for the word at the cursor. Reads the configuration only to offer the company files.
int complete_words(const std::vector<std::string>& words, VarmoConsoleView& view, Model& model) {
    std::vector<std::string> before;
    std::string current;
    // A request it cannot read (a count that is no number, or more than the words) asks for
    // nothing: no candidates, and no error for the shell to print under the prompt.
    if (!completion::read_request(std::vector<std::string>(words.begin() + 1, words.end()), before, current)) {
        std::cout << completion::render({}) << std::flush;
        return 0;
    }
    const CommandSpec spec = view.describe(commands::install_all);
    const auto companies = [&model](const std::string& config_dir) {
        std::vector<completion::Candidate> out;
        if (!config_dir.empty()) model.set_config_directories({config_dir});
        if (!model.read_global_config()) return out;
        for (const CompanyFile& c : model.company_files())
            out.push_back({c.company, c.name});
        return out;
    };
    std::cout << completion::render(completion::complete(spec, before, current, companies)) << std::flush;
    return 0;
}

int run_command(const std::vector<std::string>& words, VarmoConsoleView& view, Model& model) {
    if (!words.empty() && words[0] == "__complete") return complete_words(words, view, model);
    view.info("varmo started");
    view.debug("View initialized");
    model.set_warning_sink([&view](const std::string& line) { view.show_stderr(line); });
    view.debug("Model initialized");

    try {
        view.get_args(words, commands::install_all, commands::install_chosen);
    } catch (const ParseExit& exit) {
        return exit.code;
    }
    Args& args = view.args;
    view.debug("Get args");

    if (!args.text("config_dir").empty()) model.set_config_directories({args.text("config_dir")});
    // company connect --home reads and writes the per-user home alone (quick start reads nothing).
    const bool connect_home = args.flag("home") && args.func_name == "execute_connect";
    if (connect_home) {
        if (!model.make_user_home()) {
            view.abort(model.errors());
            return model.EXIT_CONFIG_ERROR;
        }
        model.set_config_directories({model.user_home()});
    }

    // Quick start creates the configuration, so it runs before any is read; a completion
    // script needs none.
    if (args.which && (*args.which == "quickstart" || *args.which == "completion")) return args.func(model, view);

    view.debug("get_global_config");
    if (!model.read_global_config() && connect_home && !platform::exists(model.home_global_file())) {
        // The home's first connect makes its global file as quick start would.
        model.errors().clear();
        model.clear_global_config();
        model.global_config_obj.set_full_filename(model.home_global_file());
    } else if (!model.global_config) {
        auto why = model.errors();
        if (args.text("config_dir").empty()) why.push_back(model.search_path_hint());
        why.emplace_back("You may wish to run 'varmo quickstart' to create or recreate the global configuration file");
        view.abort(why);
        return model.EXIT_CONFIG_ERROR;
    }
    for (const char* option : {"fields", "format"}) {
        if (args.get(option).is_null()) continue;
        view.debug(std::string("Overriding variable ") + option + " with " + args.text(option));
        model.set_global_config_variable(option, args.text(option));
    }
    // The export formats define their bytes (rfc4180's CR LF, jsonl's LF, the workbook):
    // standard output carries them unchanged on every system.
    if (is_export_format(model.output_format())) platform::keep_stdout_bytes();
    view.debug("get_company_config");
    const std::size_t known_errors = model.errors().size();
    const bool company_read = model.read_company_config(model.get_company());
    if (!company_read && (args.func_name == "execute_connect" || args.func_name == "execute_add")) {
        // Connect writes the company file anew: a missing, empty or broken one is what it mends;
        // add writes another company's file.
        model.errors().resize(known_errors);
        model.company_config.reset();
    } else if (!company_read) {
        auto why = model.errors();
        why.emplace_back("You may wish to run 'varmo company connect' to create this company file");
        view.abort(why);
        return model.EXIT_CONFIG_ERROR;
    }
    view.set_logfile(model.log_path());
    view.set_loglevel(model.get_loglevel());
    view.start_logging();
    view.info("Arguments: " + args.render());
    model.set_info_sink([&view](const std::string& line) { view.info(line); });
    model.set_status_line(&view.status_line());
    std::string trace_value;
    int trace_level =
        platform::get_env("VARMO_TRACE", trace_value) ? wexlib::http::trace_level_of(trace_value.c_str()) : 0;
    if (view.trace_requested()) trace_level = std::max(trace_level, 1);
    model.set_timeout(view.timeout_seconds());
    // The trace goes to stderr, and to the log only at level debug.
    model.set_trace(trace_level, [&view](const std::string& line) {
        view.show_stderr(line);
        view.debug("trace: " + line);
    });

    if (args.func) {
        const int code = args.func(model, view);
        if (code == 0) view.copy_to_clipboard();
        return code;
    }
    view.show(std::string(NAME) + " " + view.version() + " - " + COPYRIGHT);
    view.show("Missing command, use -h for help");
    return model.EXIT_SYNTAX_ERROR;
}

} // namespace

} // namespace varmo
