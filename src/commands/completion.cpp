#include "commands/completion.hpp"

#include "commands/report.hpp"
#include "models.hpp"
#include "shell_completion.hpp"

namespace commands {

namespace {

// Two or three real command lines for each command; a reader finds them all here.
const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& examples() {
    static const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> table = {
        {{},
         {"varmo quickstart", "varmo select invoice --where \"Balance > 0\"", "varmo --format json get customer 58"}},
        {{"activate"}, {"varmo activate customer 58", "varmo activate vendor 31"}},
        {{"company"}, {"varmo company list", "varmo company switch 9341", "varmo company status"}},
        {{"company", "connect"}, {"varmo company connect", "varmo company connect --store-keys"}},
        {{"company", "disconnect"}, {"varmo company disconnect", "varmo --config-dir ~/books company disconnect"}},
        {{"company", "refresh"}, {"varmo company refresh", "varmo --config-dir ~/books company refresh"}},
        {{"company", "switch"},
         {"varmo company switch 9341453908059321", "varmo company switch 9341    (a unique start of the id)"}},
        {{"company", "userinfo"}, {"varmo company userinfo", "varmo --clipboard company userinfo"}},
        {{"company", "list"}, {"varmo company list", "varmo --format json company list"}},
        {{"company", "status"},
         {"varmo company status", "varmo company status --company 9341453908059321", "varmo company status --check"}},
        {{"completion"},
         {"varmo completion bash > ~/.local/share/bash-completion/completions/varmo",
          "varmo completion zsh > \"${fpath[1]}/_varmo\"",
          "varmo completion powershell | Out-String | Invoke-Expression"}},
        {{"delete"}, {"varmo delete invoice 130", "varmo delete bill 146"}},
        {{"edit"}, {"varmo edit customer 58 '{\"Notes\": \"Net 30\"}'", "varmo edit invoice 130 changes.json"}},
        {{"get"}, {"varmo get invoice 130", "varmo --format json --fields all get customer 58"}},
        {{"inactivate"}, {"varmo inactivate customer 58", "varmo inactivate account 41"}},
        {{"new"}, {"varmo new customer '{\"DisplayName\": \"Bright Ideas Ltd\"}'", "varmo new invoice invoice.json"}},
        {{"print"}, {"varmo print invoice 130 invoice-130.pdf", "varmo print estimate 41 estimate.pdf"}},
        {{"quickstart"}, {"varmo quickstart", "varmo --config-dir ~/books quickstart", "varmo quickstart --home"}},
        {{"report"},
         {"varmo report pl", "varmo report BalanceSheet boy today", "varmo --format csv report ar bom eom",
          "varmo report pl lastquarter    (a period word: its first and last day)"}},
        {{"select"},
         {"varmo select invoice --where \"Balance > 0\"", "varmo select customer --order DisplayName --max 100",
          "varmo --format csv select account"}},
        {{"void"}, {"varmo void invoice 130", "varmo void payment 75"}},
    };
    return table;
}

} // namespace

void Completion::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Print the completion script of a shell (bash, zsh, fish, powershell)";
}

void Completion::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("shell", "The shell to complete varmo's command lines in", completion::shells());
}

int Completion::execute(Model& model, VarmoConsoleView& view) {
    std::string text = completion::script(view.args.text("shell"), view.name());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    view.show(text);
    return model.EXIT_SUCCESS;
}

void add_guide(ParserNode group) {
    for (const auto& [path, lines] : examples()) {
        ParserNode node = group.find(path);
        if (node.app()) node.set_examples(lines);
    }
    group.set_hint("--config-dir", ValueHint::directory);
    const std::vector<std::string>& dates = Report::date_words();
    struct Hint {
        std::vector<std::string> path;
        std::string argument;
        ValueHint hint;
        std::vector<std::string> suggestions;
    };
    const Hint hints[] = {
        {{"company", "switch"}, "company", ValueHint::company, {}},
        {{"company", "status"}, "--company", ValueHint::company, {}},
        {{"new"}, "json", ValueHint::file, {}},
        {{"edit"}, "json", ValueHint::file, {}},
        {{"print"}, "filename", ValueHint::file, {}},
        {{"report"}, "start_date", ValueHint::none, dates},
        {{"report"}, "end_date", ValueHint::none, dates},
    };
    for (const Hint& h : hints) {
        ParserNode node = group.find(h.path);
        if (node.app()) node.set_hint(h.argument, h.hint, h.suggestions);
    }
}

} // namespace commands
