#pragma once
// A quick look at a flat settings document before the schema validator runs: building
// valijson's schema and adapters costs more than reading the three settings files (about
// 0.9 M instructions of a 19 M `get`). The look understands only the keywords those schemas
// use (type "object" or "string", properties, additionalProperties false, enum, minLength) and
// says yes only when the document certainly conforms; on any no, or any other keyword, the
// validator decides and words its messages as always.

#include <cstddef>
#include <string>

namespace wexlib {

template <class Json> bool plainly_conforms(const Json& schema, const Json& doc) {
    if (!schema.is_object()) return false;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string& key = it.key();
        const Json& rule = it.value();
        if (key == "type") {
            if (!rule.is_string()) return false;
            const std::string& type = rule.template get_ref<const std::string&>();
            if (type == "object" ? !doc.is_object() : type == "string" ? !doc.is_string() : true) return false;
        } else if (key == "enum") {
            if (!rule.is_array()) return false;
            bool found = false;
            for (const Json& allowed : rule)
                if (allowed.is_string() && doc.is_string() && allowed == doc) found = true;
            if (!found) return false;
        } else if (key == "minLength") {
            // A schema built in code holds its numbers signed, one read from a text unsigned.
            if (!rule.is_number_integer() || rule.template get<long long>() < 0 || !doc.is_string()) return false;
            // Characters, not bytes: count the bytes that start a UTF-8 sequence.
            std::size_t characters = 0;
            for (const char c : doc.template get_ref<const std::string&>())
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
            if (characters < rule.template get<unsigned long long>()) return false;
        } else if (key == "additionalProperties") {
            if (!rule.is_boolean()) return false;
            if (!rule.template get<bool>() && doc.is_object()) {
                const auto properties = schema.find("properties");
                for (auto member = doc.begin(); member != doc.end(); ++member)
                    if (properties == schema.end() || !properties->contains(member.key())) return false;
            }
        } else if (key == "properties") {
            if (!rule.is_object()) return false;
            if (!doc.is_object()) continue; // properties constrain objects only
            for (auto member = doc.begin(); member != doc.end(); ++member) {
                const auto property = rule.find(member.key());
                if (property != rule.end() && !plainly_conforms(*property, member.value())) return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace wexlib
