/*
 * Builds command-line commands and runs them. construct gives a command its sub-parser and binds
 * execute as the handler; when the handler runs, execute checks the export options and then hands
 * over to the controller registered under class_name. RowCommand layers stored help, positionals
 * and flags over the same steps, and the small functions at the end supply arguments that several
 * commands share. Handlers capture the command object by pointer, so it must outlive the parser's
 * use of it.
 */
#include "commands/base.hpp"

#include "controllers/base.hpp"
#include "controllers/registry.hpp"
#include "models.hpp"
#include "output/columns.hpp"
#include "output/formats.hpp"

#include "qbo/entities.hpp"
#include "wexlib/text_util.hpp"

#include <algorithm>

namespace commands {
namespace {

constexpr const char* MSG_XLSX_NEEDS_OUTPUT = "the xlsx format writes a workbook, which never goes to a terminal: "
                                              "name its file with --output FILE, or redirect standard output";
constexpr const char* MSG_BOM_FORMATS = "--bom applies to the csv, rfc4180 and tsv formats only";
constexpr const char* MSG_HEADER_FORMATS = "--header and --no-header apply to the csv, rfc4180 and tsv formats only";
constexpr const char* MSG_HEADER_BOTH = "--header and --no-header cannot be given together";
constexpr const char* MSG_OUTPUT_CLIPBOARD = "--output and --clipboard cannot be given together";
constexpr const char* MSG_MAX_NEGATIVE = "--max with --all must not be negative";
constexpr const char* MSG_PARAM_FORM = "--param takes NAME=VALUE with a NAME of letters and underscores: ";
constexpr const char* MSG_PARAM_DATES = "--param cannot set %s: it is set by the command's own arguments";

// The empty test is needed because std::all_of is true for an empty range. Explicit ASCII ranges
// keep the result independent of the locale: "accounting_method" passes, while "col1" fails on its
// digit.
bool valid_param_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    });
}

} // namespace

// The kind of result selects the options: a report gets --param but no --columns or header flags,
// and a listing gets the header flags without --columns. --output and --bom are added for every
// kind.
void BaseCommand::add_export_options(ParserNode& parser, Results results) {
    // Added after the seed's options: each is recognised only when spelled in full, so that
    // every abbreviation keeps the option it always meant (--o is --order, --s is --start).
    parser.add_text_option("-o,--output", "output",
                           "Write the results to FILE (replaced only when complete; - is standard output)", {}, true);
    parser.set_hint("--output", ValueHint::file);
    if (results == Results::record || results == Results::records)
        parser.add_text_option(
            "--columns", "columns",
            "Comma-separated member paths to show instead of --fields (Id,CustomerRef.name,Line.0.Amount)", {}, true);
    if (results != Results::report) {
        parser.add_flag("--header", "header", "Start csv and tsv output with a row of column names", true);
        parser.add_flag("--no-header", "no_header", "Leave out the rfc4180 header row", true);
    }
    if (results == Results::records)
        parser.add_flag("--all", "all",
                        "Read every page of the query (1000 records a request), showing each as it arrives", true);
    if (results == Results::report)
        parser.add_text_list_option("--param", "param",
                                    "Extra report parameter NAME=VALUE, sent after the dates (repeatable)", true);
    parser.add_flag("--bom", "bom", "Write a UTF-8 byte-order mark first (csv, rfc4180, tsv)", true);
}

// Returns at the first rule broken, so the order decides which message a user sees. The one
// lasting effect is on the model, which receives the parsed columns; the later checks can still
// refuse the command after that.
int BaseCommand::check_export_options(Model& model, VarmoConsoleView& view) {
    const Args& args = view.args;
    const FormatRow& format = format_row(model.output_format());
    const bool output_given = args.get("output").is_string();
    // "-" names standard output, as it does for print.
    const bool to_file = output_given && args.text("output") != "-";
    // Tests output_given rather than to_file, so "--output -" together with --clipboard is refused
    // too.
    if (output_given && args.flag("clipboard")) return view.report_usage_error(MSG_OUTPUT_CLIPBOARD);
    // "--output -" counts as standard output here. A redirected stream passes, and so does
    // --debug, even on a terminal.
    if (format.workbook && !to_file && !args.flag("debug") && view.stdout_is_terminal())
        return view.report_usage_error(MSG_XLSX_NEEDS_OUTPUT);
    if (args.flag("bom") && !format.text_table) return view.report_usage_error(MSG_BOM_FORMATS);
    // Comes before the format test, so giving both flags reports the conflict whatever the format
    // is.
    if (args.flag("header") && args.flag("no_header")) return view.report_usage_error(MSG_HEADER_BOTH);
    const bool header_rule = format.header == HeaderRule::on_request || format.header == HeaderRule::by_default;
    if ((args.flag("header") || args.flag("no_header")) && !header_rule)
        return view.report_usage_error(MSG_HEADER_FORMATS);
    if (args.get("columns").is_string()) {
        std::vector<ColumnPath> columns;
        std::string error;
        if (!parse_column_list(args.text("columns"), columns, error)) return view.report_usage_error(error);
        model.set_columns(std::move(columns));
    }
    // Zero is accepted, and a negative --max without --all is not refused here.
    if (args.flag("all") && args.get("max").is_number_integer() && args.get("max").get<long long>() < 0)
        return view.report_usage_error(MSG_MAX_NEGATIVE);
    if (args.get("param").is_array()) {
        for (const auto& item : args.get("param")) {
            const std::string text = item.get<std::string>();
            const auto eq = text.find('=');
            // Splits at the first "=", so "a=b=c" has the name "a" and "a=" has an empty value.
            // Without any "=", eq is npos and substr yields the whole text, which is why npos is
            // tested separately below.
            const std::string name = text.substr(0, eq);
            if (eq == std::string::npos || !valid_param_name(name))
                return view.report_usage_error(MSG_PARAM_FORM + text);
            if (name == "start_date" || name == "end_date" || name == "minorversion") {
                // The message constant must keep its "%s": if find returned npos, replace would
                // throw std::out_of_range.
                std::string message = MSG_PARAM_DATES;
                return view.report_usage_error(message.replace(message.find("%s"), 2, name));
            }
        }
    }
    return 0;
}

// The order matters: preconfigure sets the command_name and help that parser_create reads, and
// postconfigure needs the parser that parser_create returns. Examples and hints come last, when
// the arguments that hints refer to have been added.
void BaseCommand::construct(ParserNode parent) {
    parent_parser = parent;
    parser_preconfigure();
    parser_create();
    parser_postconfigure();
    if (!examples.empty()) parser.set_examples(examples);
    for (const Hint& h : hints)
        parser.set_hint(h.argument, h.hint, h.suggestions);
}

// Clears help but leaves examples and hints alone, so those filled in by a constructor survive
// until construct uses them. For "QuickStart" the command word becomes "quickstart", without the
// space that display_name has.
void BaseCommand::parser_preconfigure() {
    command_name = wexlib::to_lower(class_name);
    display_name = make_display_name(class_name);
    aliases.clear();
    help.clear();
}

void BaseCommand::parser_create() { parser = parent_parser.add_subparser(command_name, help); }

void BaseCommand::parser_postconfigure() {
    // Calling execute through this reaches an override where a command has one, as Completion and
    // QuickStart do.
    parser.set_defaults([this](Model& model, VarmoConsoleView& view) { return execute(model, view); }, command_name,
                        command_name);
}

// A nonzero code from the option check ends the command before any controller is created. The
// controller belongs to this call and is destroyed when it returns.
int BaseCommand::execute(Model& model, VarmoConsoleView& view) {
    if (const int code = check_export_options(model, view)) return code;
    auto controller = get_twin_controller_object(model, view);
    if (!controller) {
        view.abort("The command '" + command_name + "' is not available yet");
        return 1;
    }
    return controller->execute();
}

std::unique_ptr<controllers::BaseController> BaseCommand::get_twin_controller_object(Model& model,
                                                                                     VarmoConsoleView& view) {
    return controllers::make_twin(class_name, model, view);
}

const std::vector<std::string>& BaseCommand::all_entities() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> keys = qbo::entity_keys([](const qbo::EntityInfo&) { return true; });
    return keys;
}

std::string BaseCommand::make_display_name(const std::string& class_name) {
    return wexlib::to_lower(wexlib::spaced_name(class_name));
}

// The base step empties help, so the row's text has to be copied in after it.
void RowCommand::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = row_help_;
}

void RowCommand::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    // Positionals are added in list order, which is the order they are typed in: for delete, the
    // entity and then the id.
    for (const Positional& positional : positionals_)
        parser.add_positional(positional.member, positional.help, positional.choices);
    for (const FullNameFlag& flag : flags_)
        parser.add_flag(flag.flag, flag.member, flag.help, true);
}

Positional entity_argument(std::vector<std::string> keys) { return {"entity", "", std::move(keys)}; }

Positional id_argument() { return {"id", "Record id of the entity to process", {}}; }

Positional json_argument() { return {"json", "JSON string in quotation marks or JSON filename", {}}; }

// The choice changes only the help text; the flag and its member are the same in both cases.
FullNameFlag dry_run_flag(DryRunReads reads) {
    if (reads == DryRunReads::none)
        return {"--dry-run", "dry_run",
                "Show the request that would be sent, and send nothing (no token refresh either)"};
    return {"--dry-run", "dry_run",
            "Show the request that would be sent, and send no write: only the read of the record it needs is made "
            "(with a token refresh when one is due)"};
}

} // namespace commands
