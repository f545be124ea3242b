#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Sets a list record inactive.
class Inactivate : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
