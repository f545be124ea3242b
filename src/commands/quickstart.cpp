/*
 * Runs first-time setup: it picks the path of the global configuration file, refuses if that path
 * exists, resets the configuration held in the model and then runs the same CompanyConnect
 * controller as the company command.
 */
#include "commands/quickstart.hpp"

#include "controllers/company.hpp"
#include "models.hpp"

#include "platform/fs.hpp"

namespace commands {
namespace {

constexpr const char* HOME_HELP =
    "Write the configuration to the per-user home ($XDG_CONFIG_HOME/varmo or ~/.config/varmo; "
    "%APPDATA%\\varmo on Windows), found from any working directory";

} // namespace

void QuickStart::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Initial program setup";
    examples = {"varmo quickstart", "varmo --config-dir ~/books quickstart"};
}

void QuickStart::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_flag("--home", "home", HOME_HELP, true);
}

int QuickStart::execute(Model& model, VarmoConsoleView& view) {
    // The global file goes into the current directory (or, with --home, the per-user home),
    // whatever the search path holds.
    std::string filename = model.name + model.get_config_extension();
    // With --home the path comes from the model, and make_user_home must succeed before it is
    // used.
    if (view.args.flag("home")) {
        if (!model.make_user_home()) {
            view.abort(model.errors());
            return model.EXIT_CONFIG_ERROR;
        }
        filename = model.home_global_file();
    }
    // Checked before anything is cleared, so a refusal leaves the model's configuration untouched.
    if (platform::exists(filename)) {
        model.add_error("Configuration file " + filename + " already exists");
        view.abort(model.errors());
        return model.EXIT_CONFIG_ERROR;
    }
    // The file name is set after the clear, so that the emptied record carries the new path into
    // the connect step.
    model.clear_global_config();
    model.global_config_obj.set_full_filename(filename);
    model.clear_company_config();
    // Quick start never asks the connect service to keep the keys.
    view.args.set("store_keys", nullptr);

    controllers::CompanyConnect connect(model, view);
    const int code = connect.execute();
    // A failed connect returns its own code, and the success lines are not shown.
    if (code != model.EXIT_SUCCESS) return code;
    view.show("Setup successful.");
    view.show("You are now ready to use varmo");
    return model.EXIT_SUCCESS;
}

} // namespace commands
