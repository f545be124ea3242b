#pragma once

#include "controllers/base.hpp"

namespace controllers {

class Inactivate : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
