/*
 * Hands the whole command to the base class's process_set_active, with false for inactive.
 */
#include "controllers/inactivate.hpp"

namespace controllers {

int Inactivate::process() { return process_set_active(false); }

} // namespace controllers
