#include "controllers/print.hpp"

namespace controllers {

int Print::process() {
    view.abort("The command 'print' is not available yet");
    return 1;
}

} // namespace controllers
