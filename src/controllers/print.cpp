#include "controllers/print.hpp"

#include "wexlib/file.hpp"

namespace controllers {

int Print::process() {
    connect();
    const std::string id = view.args.text("id");
    const std::string filename = view.args.text("filename");
    qbo::Record record = model.qb_client->get(qb_class_name, id);
    // The whole document is downloaded before the file is touched, so a failed download
    // leaves an existing file as it was.
    const std::string document = model.qb_client->pdf(record);
    wexlib::File file(filename);
    if (!file.write_bytes(document)) {
        view.abort(file.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(qb_class_name + " printed with id " + id + " to " + filename);
    return model.EXIT_SUCCESS;
}

} // namespace controllers
