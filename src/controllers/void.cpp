#include "controllers/void.hpp"

namespace controllers {

int Void::process() {
    view.abort("The command 'void' is not available yet");
    return 1;
}

} // namespace controllers
