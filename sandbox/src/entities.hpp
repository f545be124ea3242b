#pragma once
// What the sandbox knows of each entity kind: its names, which operations the service offers
// on it, and which of its properties exist and which can be filtered on in a query.

#include <string>
#include <vector>

namespace sandbox {

enum class EntityKind { NameList, Transaction, Company };

/// How the service answers a void request for an entity kind.
enum class VoidStyle {
    None,          // name-list entities: Unsupported Operation
    VoidOperation, // invoice: operation=void
    IncludeVoid,   // payment, salesreceipt: operation=update&include=void
    SilentNoOp     // others: 200 {"BatchItemResponse":[]}, nothing changes
};

struct EntityInfo {
    std::string name; // canonical: "Invoice"
    std::string path; // URL segment: "invoice"
    EntityKind kind;
    VoidStyle void_style;
    bool pdf;
    std::vector<std::string> fields;        // known top-level properties
    std::vector<std::string> not_queryable; // known but refused in WHERE and ORDER BY
    bool read_only = false;                 // no create or update through the API (tax codes and rates)
};

/// The entity kinds, in a fixed order.
const std::vector<EntityInfo>& all_entities();
/// The entity whose canonical name matches case-insensitively, or nullptr.
const EntityInfo* entity_by_name(const std::string& name);
/// The entity whose URL segment is exactly path (lower case), or nullptr.
const EntityInfo* entity_by_path(const std::string& path);
/// The known property of the entity matching name case-insensitively (its canonical
/// spelling), or "" when the entity has none.
std::string known_field(const EntityInfo& entity, const std::string& name);
/// True when the property is known but cannot be used in WHERE or ORDER BY.
bool not_queryable(const EntityInfo& entity, const std::string& canonical_field);
/// True for entities that have an `Active` flag and hide inactive records from queries.
inline bool is_name_list(const EntityInfo& entity) { return entity.kind == EntityKind::NameList; }

} // namespace sandbox
