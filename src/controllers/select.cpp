#include "controllers/select.hpp"

namespace controllers {

int Select::process() {
    view.abort("The command 'select' is not available yet");
    return 1;
}

} // namespace controllers
