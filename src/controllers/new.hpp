#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Creates a record from the JSON argument.
class New : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
