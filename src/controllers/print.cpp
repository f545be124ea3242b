#include "controllers/print.hpp"

#include "wexlib/file.hpp"

namespace controllers {
namespace {

constexpr const char* MSG_TERMINAL =
    "Standard output is a terminal: redirect it to a file or a pipe to print to '-', or give a filename";
constexpr const char* MSG_STDOUT_FAILED = "Could not write the PDF document to standard output";

} // namespace

int Print::process() {
    connect();
    const std::string id = view.args.text("id");
    const std::string filename = view.args.text("filename");
    // "-" writes the document to standard output, where a terminal would show it as noise;
    // nothing is fetched then.
    if (filename == "-" && view.stdout_is_terminal()) {
        view.abort(MSG_TERMINAL);
        return model.EXIT_FILE_ERROR;
    }
    qbo::Record record = model.qb_client->get(qb_class_name, id);
    // The whole document is downloaded before the file is touched, so a failed download
    // leaves an existing file as it was.
    const std::string document = model.qb_client->pdf(record);
    if (filename == "-") {
        if (!view.write_stdout_bytes(document)) {
            view.abort(MSG_STDOUT_FAILED);
            return model.EXIT_FILE_ERROR;
        }
        return model.EXIT_SUCCESS;
    }
    wexlib::File file(filename);
    if (!file.write_bytes(document)) {
        view.abort(file.errors());
        return model.EXIT_FILE_ERROR;
    }
    view.show(qb_class_name + " printed with id " + id + " to " + filename);
    return model.EXIT_SUCCESS;
}

} // namespace controllers
