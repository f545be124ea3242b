#pragma once

#include "controllers/base.hpp"

namespace controllers {

class Print : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
