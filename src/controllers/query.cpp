#include "controllers/query.hpp"

namespace controllers {

int Query::process() {
    view.abort("The command 'query' is not available yet");
    return 1;
}

} // namespace controllers
