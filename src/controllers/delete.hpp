#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Deletes one record and shows the status the service returns.
class Delete : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
