#pragma once
// The pairing of a command with its twin controller, by type: twin<controllers::Get> is the
// factory a command hands to BaseCommand. Included by the commands' .cpp files only.
//
// A command's file sees only the controllers' names: the factories are made in
// commands/twin.cpp, the one file that includes every controller, so the commands do not each
// compile the whole controller stack. A command naming a controller that has no factory there
// does not link.

#include "commands/base.hpp"

#include <memory>

namespace controllers {
class Activate;
class Delete;
class Edit;
class Get;
class Inactivate;
class New;
class Print;
class Query;
class Report;
class Select;
class Void;
} // namespace controllers

namespace commands {

/// Builds a Controller with the Model and the view.
template <typename Controller> std::unique_ptr<controllers::BaseController> twin(Model& model, VarmoConsoleView& view);

} // namespace commands
