#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Voids one transaction and shows the note the service puts on it.
class Void : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
