#pragma once
// The typed output settings: the format (--format, the global member "format") and the field
// choice (--fields, "fields"). Each enum has one table of names; the configuration schema, the
// option's choices and the formatter read it. Adding a format is one enum value and its row
// in FORMATS (then the formatter's switch, which the compiler points to).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class OutputFormat { csv, json, tsv, rfc4180, jsonl, xlsx };

enum class FieldChoice { all, essential };

template <typename Enum> struct NamedValue {
    Enum value;
    std::string_view name;
};

/// The formats by name, in the order the choices list them.
inline constexpr NamedValue<OutputFormat> FORMATS[] = {
    {OutputFormat::csv, "csv"},         {OutputFormat::json, "json"},   {OutputFormat::tsv, "tsv"},
    {OutputFormat::rfc4180, "rfc4180"}, {OutputFormat::jsonl, "jsonl"}, {OutputFormat::xlsx, "xlsx"},
};

/// The field choices by name, in the order the choices list them.
inline constexpr NamedValue<FieldChoice> FIELD_CHOICES[] = {
    {FieldChoice::all, "all"},
    {FieldChoice::essential, "essential"},
};

/// The names of a table, in its order (the choices of an option or a schema enum).
template <typename Enum, size_t N> std::vector<std::string> names_of(const NamedValue<Enum> (&table)[N]) {
    std::vector<std::string> names;
    for (const auto& row : table)
        names.emplace_back(row.name);
    return names;
}

/// The value named exactly text, or nullopt.
template <typename Enum, size_t N>
std::optional<Enum> parse_named(const NamedValue<Enum> (&table)[N], std::string_view text) {
    for (const auto& row : table)
        if (row.name == text) return row.value;
    return std::nullopt;
}

/// The name of a value (empty for a value without a row).
template <typename Enum, size_t N> std::string_view name_of(const NamedValue<Enum> (&table)[N], Enum value) {
    for (const auto& row : table)
        if (row.value == value) return row.name;
    return {};
}
