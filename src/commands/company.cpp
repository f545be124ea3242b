/*
 * Defines the company command as a group whose subcommands each run a controller of their own. One
 * table in parser_postconfigure pairs each subcommand's name and description with a member
 * function, and a loop turns the rows into nested parsers. The handlers go straight to the classes
 * in controllers/company.hpp, so they use neither BaseCommand::execute nor the controller
 * registry. A new subcommand needs a row, a handler and, if its help should show examples, an
 * entry in examples_of.
 */
#include "commands/company.hpp"

#include "controllers/company.hpp"

#include "wexlib/text_util.hpp"

namespace commands {

namespace {

// Two real command lines for each subcommand's help.
const std::vector<std::string>& examples_of(const std::string& sub) {
    // Keyed by the same words as the rows in parser_postconfigure; the two must match exactly, or
    // the subcommand loses its examples.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"connect", {"varmo company connect", "varmo company connect --store-keys"}},
        {"disconnect", {"varmo company disconnect", "varmo --config-dir ~/books company disconnect"}},
        {"refresh", {"varmo company refresh", "varmo --config-dir ~/books company refresh"}},
        {"switch",
         {"varmo company switch 9341453908059321", "varmo company switch 9341    (a unique start of the id)"}},
        {"userinfo", {"varmo company userinfo", "varmo --clipboard company userinfo"}},
        {"list", {"varmo company list", "varmo --format json company list"}},
        {"status", {"varmo company status", "varmo company status --company 9341453908059321"}},
    };
    // Static so that the reference returned for an unknown name does not dangle.
    static const std::vector<std::string> none;
    for (const auto& [name, lines] : table)
        if (name == sub) return lines;
    return none;
}

} // namespace

// The examples set here belong to the group's own help; the subcommands take theirs from
// examples_of.
void Company::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Commands for company connections";
    examples = {"varmo company list", "varmo company switch 9341", "varmo company status"};
}

// Leaves out the base step on purpose, since that would bind execute to the bare group. The
// descriptions use display_name, so parser_preconfigure must have run first.
void Company::parser_postconfigure() {
    struct Sub {
        const char* name;
        std::string description;
        // A pointer to member function, so it needs an object to be called on; the lambda below
        // supplies this.
        int (Company::*handler)(Model&, VarmoConsoleView&);
    };
    const Sub subs[] = {
        {"connect", wexlib::fill("Connect varmo to a new QuickBooks Online %s", {display_name}),
         &Company::execute_connect},
        {"disconnect", wexlib::fill("Disconnect varmo from a QuickBooks Online %s", {display_name}),
         &Company::execute_disconnect},
        {"refresh", wexlib::fill("Refresh QuickBooks Online %s connection", {display_name}), &Company::execute_refresh},
        {"switch", wexlib::fill("Change current %s configuration file", {display_name}), &Company::execute_switch},
        {"userinfo", "Show information associated with user of company", &Company::execute_userinfo},
        {"list", "List the connected companies of the configuration directory", &Company::execute_list},
        {"status", "Show the current company's tokens, file and environment", &Company::execute_status},
    };
    for (const Sub& sub : subs) {
        ParserNode node = parser.add_subparser(sub.name, sub.description, sub.description);
        // Copied because the subs array is local and gone by the time the handler runs. Capturing
        // sub by reference would leave the lambda with a dangling reference.
        auto handler = sub.handler;
        // The second argument is the handler's name built from the subcommand, so "switch" gives
        // "execute_switch". The lambda holds this, which ties the parser to the lifetime of the
        // Company object.
        node.set_defaults(
            [this, handler](Model& model, VarmoConsoleView& view) { return (this->*handler)(model, view); },
            std::string("execute_") + sub.name, std::nullopt);
        if (!examples_of(sub.name).empty()) node.set_examples(examples_of(sub.name));
        // Arguments that belong to a single subcommand are added by comparing names. The
        // std::string conversion matters: comparing two const char pointers with == would test
        // addresses, not text.
        if (std::string(sub.name) == "connect") {
            node.add_flag("--store-keys", "store_keys",
                          "Store the keys on the server in addition to returning to the client, default is False");
            node.add_flag("--home", "home",
                          "Write the company and global files to the per-user home ($XDG_CONFIG_HOME/varmo or "
                          "~/.config/varmo; %APPDATA%\\varmo on Windows)",
                          true);
        }
        if (std::string(sub.name) == "switch")
            node.add_positional("company",
                                "Full or partial unique company identifier of company to switch to, example: 18");
        // The hint names the positional by its member, "company", while the status hint below
        // names its option by the long flag, "--company". Each is set after the argument it refers
        // to has been added.
        if (std::string(sub.name) == "switch") node.set_hint("company", ValueHint::company);
        if (std::string(sub.name) == "status")
            node.add_text_option("--company", "company",
                                 "The company file to show instead of the current one, by its id", {}, true);
        if (std::string(sub.name) == "status") node.set_hint("--company", ValueHint::company);
    }
}

// As in the handlers below, the controller is a temporary that lives until the end of the return
// statement, and its exit code becomes the command's.
int Company::execute_connect(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyConnect(model, view).execute();
}
int Company::execute_disconnect(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyDisconnect(model, view).execute();
}
int Company::execute_refresh(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyRefresh(model, view).execute();
}
int Company::execute_switch(Model& model, VarmoConsoleView& view) {
    return controllers::CompanySwitch(model, view).execute();
}
int Company::execute_userinfo(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyUserInfo(model, view).execute();
}
int Company::execute_list(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyList(model, view).execute();
}
int Company::execute_status(Model& model, VarmoConsoleView& view) {
    return controllers::CompanyStatus(model, view).execute();
}

} // namespace commands
