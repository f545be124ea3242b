#pragma once

#include "wexlib/edict.hpp"
#include "wexlib/error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wexlib {

/// The largest configuration file read (they hold a few hundred bytes): a larger one is
/// refused rather than read into memory.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 1 << 20;

/// One JSON configuration file with built-in defaults and a JSON Schema.
class ConfigObject : public Error {
public:
    using Json = nlohmann::ordered_json;

    void set_default_config(std::optional<Json> defaults) { default_config_ = std::move(defaults); }
    /// A new record of the defaults (an empty record when none are set).
    edict get_default_config() const { return default_config_ ? edict(*default_config_) : edict(); }
    void set_schema(std::optional<Json> schema) { config_schema_ = std::move(schema); }
    void set_full_filename(std::string name) { full_filename_ = std::move(name); }
    const std::string& get_full_filename() const { return full_filename_; }
    /// The directory part of the full file name; empty when it has none.
    std::string get_path() const;
    /// Validates the defaults, reads, parses and validates the file, and lays its members over
    /// the defaults. nullopt with texts on the error list on any failure.
    std::optional<edict> read_config();
    /// Writes the record in the configuration layout, replacing the whole file; false with
    /// texts on the error list. With owner_only the file is readable by its owner alone.
    bool write_config(const edict& record);
    /// Makes written files owner-only (the company file holds tokens).
    void set_owner_only(bool owner_only) { owner_only_ = owner_only; }

private:
    std::string full_filename_;
    std::optional<Json> default_config_;
    std::optional<Json> config_schema_;
    bool owner_only_ = false;
};

/// Validates doc against schema. On a violation returns false and fills location (the
/// top-level member name, or a JSON pointer-like path) and a short and a full description.
bool validate_json(const nlohmann::ordered_json& schema, const nlohmann::ordered_json& doc, std::string& location,
                   std::string& short_message, std::string& full_description);

} // namespace wexlib
