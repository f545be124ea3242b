#include "commands/base.hpp"

#include "controllers/base.hpp"
#include "models.hpp"

#include "qbo/entities.hpp"
#include "wexlib/text_util.hpp"

namespace commands {

void BaseCommand::construct(ParserNode parent) {
    parent_parser = parent;
    parser_preconfigure();
    parser_create();
    parser_postconfigure();
}

void BaseCommand::parser_preconfigure() {
    command_name = wexlib::to_lower(class_name);
    display_name = make_display_name(class_name);
    aliases.clear();
    help.clear();
}

void BaseCommand::parser_create() { parser = parent_parser.add_subparser(command_name, help); }

void BaseCommand::parser_postconfigure() {
    parser.set_defaults([this](Model& model, VarmoConsoleView& view) { return execute(model, view); }, command_name,
                        command_name);
}

int BaseCommand::execute(Model& model, VarmoConsoleView& view) {
    auto controller = get_twin_controller_object(model, view);
    if (!controller) {
        view.abort("The command '" + command_name + "' is not available yet");
        return 1;
    }
    return controller->execute();
}

std::unique_ptr<controllers::BaseController> BaseCommand::get_twin_controller_object(Model& model,
                                                                                     VarmoConsoleView& view) {
    return twin_ && class_name == twin_name_ ? twin_(model, view) : nullptr;
}

const std::vector<std::string>& BaseCommand::all_entities() {
    static const std::vector<std::string> keys = qbo::entity_keys([](const qbo::EntityInfo&) { return true; });
    return keys;
}

std::string BaseCommand::make_display_name(const std::string& class_name) {
    return wexlib::to_lower(wexlib::spaced_name(class_name));
}

void RowCommand::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = row_help_;
}

void RowCommand::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    for (const Positional& positional : positionals_)
        parser.add_positional(positional.member, positional.help, positional.choices);
    for (const FullNameFlag& flag : flags_)
        parser.add_flag(flag.flag, flag.member, flag.help, true);
}

Positional entity_argument(std::vector<std::string> keys) { return {"entity", "", std::move(keys)}; }

Positional id_argument() { return {"id", "Record id of the entity to process", {}}; }

Positional json_argument() { return {"json", "JSON string in quotation marks or JSON filename", {}}; }

FullNameFlag dry_run_flag() {
    return {"--dry-run", "dry_run", "Show the request that would be sent, and send nothing"};
}

} // namespace commands
