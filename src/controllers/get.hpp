#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Shows one record by its id in the configured format.
class Get : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
