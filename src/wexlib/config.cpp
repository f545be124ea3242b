/*
 * Reads one JSON configuration file into a record laid over built-in defaults, and writes a record
 * back. A read checks the defaults, then reads, parses and validates the file, then merges; the
 * first step that fails puts its texts on the object's error list and ends the read. The file
 * name, defaults and schema must be set beforehand.
 */
#include "wexlib/config.hpp"

#include "wexlib/file.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/plain_schema.hpp"
#include "wexlib/schema.hpp"

#include "platform/fs.hpp"

namespace wexlib {
namespace {

// Valijson names a location as a list like "<root>", "[format]"; the top-level member of a
// violation is the first element after the root.
std::string location_of(const std::vector<std::string>& context) {
    std::string path;
    // Starts past the root and strips brackets before quotes, so <root>, ["a"], [0] gives a/0; a
    // violation at the root itself gives an empty path.
    for (size_t i = 1; i < context.size(); ++i) {
        std::string part = context[i];
        if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') part = part.substr(1, part.size() - 2);
        path += (path.empty() ? "" : "/") + part;
    }
    return path;
}

} // namespace

bool validate_json(const nlohmann::ordered_json& schema, const nlohmann::ordered_json& doc, std::string& location,
                   std::string& short_message, std::string& full_description) {
    if (plainly_conforms(schema, doc)) return true;
    // Going through text turns the ordered values into plain json for schema_violations. The
    // copies lose the member order, so the report below quotes doc instead.
    const nlohmann::json plain_schema = nlohmann::json::parse(schema.dump());
    const nlohmann::json plain_doc = nlohmann::json::parse(doc.dump());
    const std::vector<SchemaViolation> violations = schema_violations(plain_schema, plain_doc);
    if (violations.empty()) return true;

    // Report the most specific violation: the one with the deepest location.
    const SchemaViolation* deepest = &violations.front();
    // The strict comparison keeps the first of equally deep violations.
    for (const SchemaViolation& violation : violations)
        if (violation.context.size() > deepest->context.size()) deepest = &violation;
    const SchemaViolation& chosen = *deepest;
    location = location_of(chosen.context);
    short_message = chosen.description;
    const nlohmann::ordered_json* instance = &doc;
    nlohmann::ordered_json::json_pointer pointer("/" + location);
    // An empty location makes the pointer "/", which names a member with an empty name and not the
    // root, hence the separate test. A path that doc lacks also falls back to the whole document.
    if (!location.empty() && doc.contains(pointer)) instance = &doc.at(pointer);
    std::string where = location.empty() ? "the document" : "member '" + location + "'";
    full_description =
        chosen.description + "\n\nFailed validating " + where + "\n\nOn instance:\n    " + to_line_json(*instance);
    return false;
}

std::string ConfigObject::get_path() const { return platform::dir_name(full_filename_); }

std::optional<edict> ConfigObject::read_config() {
    if (default_config_ && config_schema_) {
        std::string location, short_message, full;
        if (!validate_json(*config_schema_, *default_config_, location, short_message, full)) {
            add_error("Error when parsing global configuration:");
            add_error(location + ": " + short_message);
            return std::nullopt;
        }
    }
    File file(full_filename_);
    file.set_read_limit(CONFIG_FILE_LIMIT);
    auto text = file.read();
    if (!text) {
        add_errors(file.errors());
        return std::nullopt;
    }
    Json parsed;
    std::string parse_error;
    if (!parse_json(*text, parsed, parse_error)) {
        add_error("Error in configuration file " + full_filename_ + ":");
        add_error(parse_error);
        return std::nullopt;
    }
    // The file is checked before the merge, so a member the schema requires must stand in the file
    // itself, even when the defaults have it.
    if (config_schema_) {
        std::string location, short_message, full;
        if (!validate_json(*config_schema_, parsed, location, short_message, full)) {
            add_error("Error when parsing program configuration:");
            add_error(full);
            return std::nullopt;
        }
    }
    // Defaults first, in their order, taking the file's values; members only the file has follow.
    Json overlay = default_config_ ? *default_config_ : Json::object();
    // The merge is shallow: defaults {"a":1,"b":{"x":1,"y":2}} and a file {"b":{"x":5},"c":3} give
    // {"a":1,"b":{"x":5},"c":3}.
    if (parsed.is_object())
        for (const auto& [name, value] : parsed.items())
            overlay[name] = value;
    return edict(overlay);
}

bool ConfigObject::write_config(const edict& record) {
    std::string text;
    try {
        // Converted in full before the file is touched, so an exception here leaves the old file
        // as it was.
        text = to_indented_json(record.json());
    } catch (const std::exception& e) {
        add_error("Error converting config to JSON");
        add_error(e.what());
        return false;
    }
    File file(full_filename_);
    file.set_owner_only(owner_only_);
    if (!file.write(text)) {
        add_errors(file.errors());
        return false;
    }
    return true;
}

} // namespace wexlib
