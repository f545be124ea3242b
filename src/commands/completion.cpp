/*
 * Prints a shell's completion script. The list from completion::shells() serves both as the
 * argument's choices and as the text of the refusal line, so the two cannot drift apart. execute
 * replaces the base handler, so no twin controller is looked up.
 */
#include "commands/completion.hpp"

#include "cli/completion.hpp"
#include "models.hpp"

namespace commands {

void Completion::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Print the completion script of a shell (bash, zsh, fish, powershell)";
    examples = {"varmo completion bash > ~/.local/share/bash-completion/completions/varmo",
                "varmo completion zsh > \"${fpath[1]}/_varmo\"",
                "varmo completion powershell | Out-String | Invoke-Expression"};
}

void Completion::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    parser.add_positional("shell", "The shell to complete varmo's command lines in", completion::shells());
    const std::vector<std::string>& shells = completion::shells();
    std::string line = "the shells are ";
    // Joins with commas and puts "and" before the last: a, b, c gives "the shells are a, b and c".
    for (size_t i = 0; i < shells.size(); ++i)
        line += (i == 0 ? "" : i + 1 == shells.size() ? " and " : ", ") + shells[i];
    parser.set_refusal_line("shell", line);
}

int Completion::execute(Model& model, VarmoConsoleView& view) {
    std::string text = completion::script(view.args.text("shell"), view.name());
    // Drops one final newline at most; the empty test must come first, because back() on an empty
    // string is undefined.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    view.show(text);
    return model.EXIT_SUCCESS;
}

} // namespace commands
