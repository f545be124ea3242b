#pragma once
// The controller registry: the twin controllers that commands run, found by class name (the
// command `Get` runs the controller `Get`). One row each in controllers/registry.cpp, the one
// file that includes every controller, so that a command's file compiles none of them.

#include <memory>
#include <string_view>

class Model;
class VarmoConsoleView;

namespace controllers {

class BaseController;

/// The controller named class_name, built with the Model and the view; nullptr when the
/// registry has none of that name.
std::unique_ptr<BaseController> make_twin(std::string_view class_name, Model& model, VarmoConsoleView& view);

} // namespace controllers
