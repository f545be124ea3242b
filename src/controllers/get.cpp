#include "controllers/get.hpp"

namespace controllers {

int Get::process() {
    view.abort("The command 'get' is not available yet");
    return 1;
}

} // namespace controllers
