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

} // namespace wexlib
