#include "controllers/new.hpp"

namespace controllers {

int New::process() {
    view.abort("The command 'new' is not available yet");
    return 1;
}

} // namespace controllers
