#include "varmo.hpp"

#include "commands/base.hpp"
#include "models.hpp"
#include "views.hpp"

#include "platform/process.hpp"

namespace varmo {

std::string version() {
    std::string value;
    std::string text = VARMO_VERSION_TEXT;
    if (platform::get_env("VARMO_ENV", value) && value == "development") text += " development";
    return text;
}

int run(const std::vector<std::string>& words) {
    const std::string VERSION = version();
    VarmoConsoleView view(NAME, VERSION, COPYRIGHT);
    view.info("varmo started");
    view.debug("View initialized");
    Model model(NAME, VERSION);
    model.set_warning_sink([&view](const std::string& line) { view.show_stderr(line); });
    view.debug("Model initialized");

    try {
        view.get_args(words, commands::install_all);
    } catch (const ParseExit& exit) {
        return exit.code;
    }
    Args& args = view.args;
    view.debug("Get args");

    if (!args.text("config_dir").empty()) model.set_config_directories({args.text("config_dir")});

    // Quick start creates the configuration, so it runs before any is read.
    if (args.which && *args.which == "quickstart") return args.func(model, view);

    view.debug("get_global_config");
    if (!model.read_global_config()) {
        auto why = model.errors();
        why.push_back("You may wish to run 'varmo quickstart' to create or recreate the global configuration file");
        view.abort(why);
        return model.EXIT_CONFIG_ERROR;
    }
    for (const char* option : {"fields", "format"}) {
        if (args.get(option).is_null()) continue;
        view.debug(std::string("Overriding variable ") + option + " with " + args.text(option));
        model.set_global_config_variable(option, args.text(option));
    }
    view.debug("get_company_config");
    if (!model.read_company_config(model.get_company())) {
        auto why = model.errors();
        why.push_back("You may wish to run 'varmo company connect' to create this company file");
        view.abort(why);
        return model.EXIT_CONFIG_ERROR;
    }
    view.set_logfile(model.get_logfile());
    view.set_loglevel(model.get_loglevel());
    view.start_logging();
    view.info("Arguments: " + args.render());

    if (args.func) {
        const int code = args.func(model, view);
        if (code == 0) view.copy_to_clipboard();
        return code;
    }
    view.show(std::string(NAME) + " " + VERSION + " - " + COPYRIGHT);
    view.show("Missing command, use -h for help");
    return model.EXIT_SYNTAX_ERROR;
}

} // namespace varmo
