#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Sets a list record active.
class Activate : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
