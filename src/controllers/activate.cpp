/*
 * Activates a record by passing true to process_set_active and returning its result.
 */
#include "controllers/activate.hpp"

namespace controllers {

int Activate::process() { return process_set_active(true); }

} // namespace controllers
