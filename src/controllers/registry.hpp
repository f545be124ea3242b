#pragma once

#include "controllers/base.hpp"

#include <memory>
#include <string>

namespace controllers {

/// The controller whose class name is class_name, built with the Model and the view; nullptr
/// when the registry has none.
std::unique_ptr<BaseController> make_controller(const std::string& class_name, Model& model, VarmoConsoleView& view);

} // namespace controllers
