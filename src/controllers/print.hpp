#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Saves the printable PDF of one record to a file.
class Print : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
