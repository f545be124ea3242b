/*
 * Compiles a JSON schema with valijson, runs it over a document and copies the errors into plain
 * structures. For a single message, that list is searched for the error with the longest context,
 * whose context is then shortened to a dotted path. The schema is compiled afresh on each call, so
 * nothing is kept between calls.
 */
#include "wexlib/schema.hpp"

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace wexlib {

std::vector<SchemaViolation> schema_violations(const nlohmann::json& schema, const nlohmann::json& document) {
    valijson::Schema compiled;
    valijson::SchemaParser parser;
    valijson::adapters::NlohmannJsonAdapter schema_adapter(schema);
    parser.populateSchema(schema_adapter, compiled);
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(document);
    std::vector<SchemaViolation> violations;
    if (validator.validate(compiled, target, &results)) return violations;
    valijson::ValidationResults::Error error;
    while (results.popError(error))
        violations.push_back({error.context, error.description});
    return violations;
}

namespace {

// "development.client_id" from valijson's context ("<root>", "[development]", "[client_id]").
std::string member_path(const std::vector<std::string>& context) {
    std::string out;
    for (const std::string& part : context) {
        if (part == "<root>") continue;
        std::string name = part;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        // Brackets have to go first, since quotes inside them reach the ends only then: ["a"]
        // becomes "a" and then a.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        if (!out.empty()) out += '.';
        out += name;
    }
    return out.empty() ? "the top level" : out;
}

} // namespace

bool worst_violation(const nlohmann::json& schema, const nlohmann::json& document, std::string& member,
                     std::string& description) {
    const std::vector<SchemaViolation> violations = schema_violations(schema, document);
    // The two output strings are left untouched when the document conforms.
    if (violations.empty()) return false;
    // The first error replaces this empty start; once a description is held, only a strictly
    // longer context wins, so the first of equals stays.
    SchemaViolation deepest;
    for (const SchemaViolation& error : violations)
        if (error.context.size() > deepest.context.size() || deepest.description.empty()) deepest = error;
    member = member_path(deepest.context);
    description = deepest.description;
    return true;
}

} // namespace wexlib
