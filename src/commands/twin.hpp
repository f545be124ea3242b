#pragma once
// The pairing of a command with its twin controller, by type: twin<controllers::Get> is the
// factory a command hands to BaseCommand. Included by the commands' .cpp files only.

#include "commands/base.hpp"
#include "controllers/base.hpp"

#include <memory>

namespace commands {

/// Builds a Controller with the Model and the view.
template <typename Controller> std::unique_ptr<controllers::BaseController> twin(Model& model, VarmoConsoleView& view) {
    return std::make_unique<Controller>(model, view);
}

} // namespace commands
