#include "commands/quickstart.hpp"

#include "commands/company.hpp"
#include "controllers/company.hpp"
#include "models.hpp"

#include "platform/fs.hpp"

namespace commands {

void QuickStart::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Initial program setup";
}

void QuickStart::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_flag("--direct", "direct", DIRECT_HELP, true);
}

int QuickStart::execute(Model& model, VarmoConsoleView& view) {
    // The global file goes into the current directory, whatever the search path holds.
    const std::string filename = model.name + model.get_config_extension();
    if (platform::exists(filename)) {
        model.add_error("Configuration file " + filename + " already exists");
        view.abort(model.errors());
        return model.EXIT_CONFIG_ERROR;
    }
    model.clear_global_config();
    model.global_config_obj.set_full_filename(filename);
    model.clear_company_config();
    // Quick start never asks the connect service to keep the keys.
    view.args.set("store_keys", nullptr);

    controllers::CompanyConnect connect(model, view);
    const int code = connect.execute();
    if (code != model.EXIT_SUCCESS) return code;
    view.show("Setup successful.");
    view.show("You are now ready to use varmo");
    return model.EXIT_SUCCESS;
}

} // namespace commands
