#pragma once
// JSON Schema validation of the settings files: the one translation unit that compiles
// valijson (it costs most of a minute to compile, so no other file includes it).

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace wexlib {

/// One violation: where (valijson's context, "<root>" first, then "[member]" parts) and what.
struct SchemaViolation {
    std::vector<std::string> context;
    std::string description;
};

/// The violations of document against schema (a JSON Schema draft 7 document), in the order
/// the validator reports them; none when the document conforms.
std::vector<SchemaViolation> schema_violations(const nlohmann::json& schema, const nlohmann::json& document);

/// The violation a settings reader reports: the deepest one (it names the offending member;
/// the outer ones only repeat it), with its member path ("development.client_id", or "the
/// top level"). False when the document conforms.
bool worst_violation(const nlohmann::json& schema, const nlohmann::json& document, std::string& member,
                     std::string& description);

} // namespace wexlib
