#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Changes a stored record by merging the JSON argument into it.
class Edit : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
    /// The stored map with the changes merged one level deep: a member of the same name takes
    /// the new value in its place, a new member goes to the end, values are replaced whole.
    static qbo::Json merge(qbo::Json stored, const qbo::Json& changes);
};

} // namespace controllers
