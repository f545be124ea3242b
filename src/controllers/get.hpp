#pragma once

#include "controllers/base.hpp"

namespace controllers {

class Get : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
