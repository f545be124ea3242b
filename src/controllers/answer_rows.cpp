#include "controllers/answer_rows.hpp"

#include "output/export_formats.hpp"
#include "output/rows.hpp"

#include "wexlib/json/ondemand.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/text_util.hpp"

#include <cstdint>

namespace controllers {
namespace {

using namespace wexlib::ondemand;

// Far below the depth any reader refuses: deeper answers go the tree path, which decides.
constexpr std::size_t MAX_ROW_NESTING = 256;

bool is_fault_name(std::string_view name) { return name == "Fault" || name == "fault"; }

class RowWriter {
public:
    RowWriter(std::string_view document, OutputFormat format, FieldChoice fields,
              const std::vector<std::string>& essential)
        : checker_(document), format_(format), json_(format_row(format).json_rows), cells_(format),
          all_(fields == FieldChoice::all), essential_(essential), slots_(essential.size()),
          present_(essential.size()) {}

    // Checks a value that is not shown, and passes over it.
    void skip(od::value& value, std::size_t nesting) { checker_.check(value, nesting, MAX_ROW_NESTING); }

    // The records of one list, one row each up to limit rows, appended to out; records
    // counts them all.
    void list(od::value& list, std::string& out, std::size_t& rows, std::size_t& records, std::size_t limit) {
        each_element(list, [&](od::value& record) {
            const bool object = type_of(record) == od::json_type::object;
            if (object) ++records;
            if (!object || rows == limit) {
                skip(record, 3);
                return;
            }
            if (format_ == OutputFormat::rfc4180) {
                ++rows;
                row(record, out);
                out += "\r\n";
                return;
            }
            cells_.start_row(out, rows++);
            row(record, out);
        });
    }

    // One record's row.
    void row(od::value& record, std::string& out) {
        if (format_ == OutputFormat::jsonl) {
            jsonl_row(record, out);
            return;
        }
        if (format_ == OutputFormat::rfc4180) {
            // Essential fields only: the columns of all fields are the first record's, which
            // the writer keeps and checks every record against.
            if (all_) throw Declined {};
            rfc4180_row(record, out);
            return;
        }
        if (json_ && all_) {
            Output text(Output::Mode::keep);
            append_line_json(text, record, 3, MAX_ROW_NESTING);
            out += text.text;
            return;
        }
        if (all_) {
            std::size_t cells = 0;
            each_member(record, [&](std::string_view, od::value& value) {
                cells_.start_cell(out, cells++);
                cell(value, out);
            });
            return;
        }
        gather(record, [&](od::value& value, std::string& slot) {
            if (json_) {
                Output text(Output::Mode::keep);
                append_line_json(text, value, 4, MAX_ROW_NESTING);
                slot = std::move(text.text);
            } else {
                cell(value, slot);
            }
        });
        if (json_) {
            // The essential members the record has, in the essential order.
            out += '{';
            bool first = true;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (!present_[i]) continue;
                if (!first) out += ", ";
                first = false;
                wexlib::append_json_string(out, essential_[i]);
                out += ": ";
                out += slots_[i];
            }
            out += '}';
            return;
        }
        // A member the record lacks is null: an empty cell.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            cells_.start_cell(out, i);
            out += slots_[i];
        }
    }

private:
    // Renders each essential member of the record into its slot, in the record's order, and
    // checks the others; present_ tells which the record has. Only a repeated essential name
    // is declined: the tree keeps the last value of any other unseen.
    template <typename Render> void gather(od::value& record, Render&& render) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].clear();
            present_[i] = false;
        }
        each_member(
            record,
            [&](std::string_view name, od::value& value) {
                std::size_t slot = 0;
                while (slot < essential_.size() && !same_name(essential_[slot], name))
                    ++slot;
                if (slot == essential_.size()) {
                    // With the members up to the next essential one.
                    checker_.check_members(value, 4, MAX_ROW_NESTING, essential_);
                    return;
                }
                if (present_[slot]) throw Declined {};
                present_[slot] = true;
                render(value, slots_[slot]);
            },
            false);
    }

    // The jsonl writer's line of a record: every member, or each essential one (null where
    // the record lacks it), as to_compact_json writes them with numbers as sent.
    void jsonl_row(od::value& record, std::string& out) {
        if (all_) {
            compact(record, out, 3);
            return;
        }
        gather(record, [&](od::value& value, std::string& slot) { compact(value, slot, 4); });
        out += '{';
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i) out += ',';
            compact_text(essential_[i], out);
            out += ':';
            out += present_[i] ? std::string_view(slots_[i]) : std::string_view("null");
        }
        out += '}';
    }

    // The rfc4180 writer's line of a record's essential members (empty where the record lacks
    // one), without its line end. A text that looks like a formula is left to the writer,
    // which says so once a column or guards it.
    void rfc4180_row(od::value& record, std::string& out) {
        gather(record, [&](od::value& value, std::string& slot) {
            const od::json_type type = type_of(value);
            std::string text;
            if (type == od::json_type::string) {
                text = text_of(value);
            } else if (type == od::json_type::object || type == od::json_type::array) {
                text = cell_text(tree_of(value, 4, MAX_ROW_NESTING, wexlib::Numbers::texts));
            } else {
                slot = rfc4180_field(cell_text(scalar_of(value, wexlib::Numbers::texts)));
                return;
            }
            if (type != od::json_type::array && looks_like_formula(text)) throw Declined {};
            slot = rfc4180_field(text);
        });
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i) out += ',';
            out += slots_[i];
        }
    }

    void compact(od::value& value, std::string& out, std::size_t nesting) {
        if (nesting > MAX_ROW_NESTING) throw Declined {};
        bool first = true;
        switch (type_of(value)) {
        case od::json_type::object:
            out += '{';
            each_member(value, [&](std::string_view name, od::value& member) {
                if (!first) out += ',';
                first = false;
                compact_text(name, out);
                out += ':';
                compact(member, out, nesting + 1);
            });
            out += '}';
            return;
        case od::json_type::array:
            out += '[';
            each_element(value, [&](od::value& element) {
                if (!first) out += ',';
                first = false;
                compact(element, out, nesting + 1);
            });
            out += ']';
            return;
        case od::json_type::string:
            compact_text(text_of(value), out);
            return;
        default:
            out += to_compact_json(scalar_of(value, wexlib::Numbers::texts));
            return;
        }
    }

    // A text as nlohmann's dump writes it (UTF-8 as it is): the quote, the backslash and the
    // controls escaped, \u00xx in lower case for the controls without a short form.
    static void compact_text(std::string_view text, std::string& out) { wexlib::append_compact_json_string(out, text); }

    // The formatter's text of one column value.
    void cell(od::value& value, std::string& out) {
        switch (type_of(value)) {
        case od::json_type::string:
            cells_.text(out, text_of(value));
            return;
        case od::json_type::array: {
            Output text(Output::Mode::keep);
            append_line_json(text, value, 4, MAX_ROW_NESTING);
            out += text.text;
            return;
        }
        case od::json_type::object:
            object_cell(value, out);
            return;
        default:
            // A plain number's text straight from its token; the parser is moved past it.
            if (wexlib::append_plain_number(out, value.raw_json_token())) {
                skip(value, 4);
                return;
            }
            cells_.value(out, scalar_of(value));
            return;
        }
    }

    // What the appender shows for an object's tree, read in one pass without the tree: a
    // reference ({"value": a text, with an optional "name" and "type"}) its name, else its
    // value; any other object its one-line JSON. The texts of a reference's members are kept
    // as they are read; from the first other member on, the line is written as it is read, in
    // case the object is not a reference.
    void object_cell(od::value& object, std::string& out) {
        static constexpr std::string_view REFERENCE[] = {"value", "name", "type"};
        std::string_view texts[3]; // views into the answer or the parser's buffer, valid while it is read
        bool has[3] = {};
        std::size_t order[3] = {}, kept = 0; // the members kept, in their order
        bool reference = true, writing = false;
        Output line(Output::Mode::keep);
        line.text += '{';
        wexlib::MemberNames names;
        const auto write_name = [&](std::string_view key) {
            if (line.text.size() > 1) line.text += ", ";
            wexlib::append_json_string(line.text, key);
            line.text += ": ";
        };
        const auto write_kept = [&] {
            for (std::size_t i = 0; i < kept; ++i) {
                names.add(REFERENCE[order[i]]);
                write_name(REFERENCE[order[i]]);
                wexlib::append_json_string(line.text, texts[order[i]]);
            }
        };
        each_member(
            object,
            [&](std::string_view key, od::value& member) {
                std::size_t kind = 0;
                while (kind < 3 && REFERENCE[kind] != key)
                    ++kind;
                const bool text = type_of(member) == od::json_type::string;
                if (!writing) {
                    if (kind < 3 && has[kind]) throw Declined {}; // a repeated name
                    if (kind < 3 && text) {
                        texts[kind] = text_of(member);
                        has[kind] = true;
                        order[kept++] = kind;
                        return;
                    }
                    writing = true;
                    write_kept();
                }
                if (!names.add(key)) throw Declined {};
                write_name(key);
                if (kind == 3) reference = false;
                if (!text) {
                    append_line_json(line, member, 5, MAX_ROW_NESTING);
                    return;
                }
                const std::string_view value = text_of(member);
                if (kind < 3) {
                    texts[kind] = value;
                    has[kind] = true;
                }
                wexlib::append_json_string(line.text, value);
            },
            false);
        if (reference && has[0]) {
            out += has[1] ? texts[1] : texts[0];
            return;
        }
        if (!writing) write_kept();
        line.text += '}';
        out += line.text;
    }

    Checker checker_;
    OutputFormat format_;
    bool json_;
    RowAppender cells_;
    bool all_;
    const std::vector<std::string>& essential_;
    std::vector<std::string> slots_;
    std::vector<bool> present_;
};

// The body with zeroed room past its end, which simdjson reads in blocks.
simdjson::padded_string_view padded(std::string& body) {
    const std::size_t size = body.size();
    body.resize(size + simdjson::SIMDJSON_PADDING);
    body.resize(size);
    return simdjson::padded_string_view(body.data(), size, body.capacity());
}

} // namespace

std::optional<PageRows> query_page_rows(std::string& body, const std::string& entity, OutputFormat format,
                                        FieldChoice fields, const std::vector<std::string>& essential,
                                        std::size_t limit) {
    const simdjson::padded_string_view text = padded(body);
    RowWriter writer(std::string_view(text.data(), text.size()), format, fields, essential);
    // The list named by the entity; else the first list (a later one of the entity's name in
    // other letter case would take its place: such an answer goes the tree path).
    PageRows named, first;
    bool has_named = false, has_first = false, has_response = false;
    od::parser parser;
    try {
        od::document document;
        need(parser.iterate(text).get(document));
        od::value root;
        need(document.get_value().get(root));
        if (type_of(root) != od::json_type::object) return std::nullopt;
        each_member(root, [&](std::string_view name, od::value& member) {
            if (is_fault_name(name)) throw Declined {};
            if (name != "QueryResponse") {
                writer.skip(member, 2);
                return;
            }
            if (type_of(member) != od::json_type::object) throw Declined {};
            has_response = true;
            each_member(member, [&](std::string_view list_name, od::value& list) {
                if (is_fault_name(list_name)) throw Declined {};
                if (type_of(list) != od::json_type::array) {
                    writer.skip(list, 3);
                } else if (list_name == entity) {
                    has_named = true;
                    writer.list(list, named.text, named.rows, named.records, limit);
                } else if (!has_first) {
                    has_first = true;
                    writer.list(list, first.text, first.rows, first.records, limit);
                } else {
                    if (wexlib::iequals(list_name, entity)) throw Declined {};
                    writer.skip(list, 3);
                }
            });
        });
        if (!has_response || !at_end(document)) return std::nullopt;
    } catch (const Declined&) {
        return std::nullopt;
    }
    if (has_named) return named;
    if (has_first) return first;
    return PageRows {};
}

std::optional<std::string> query_rows_text(std::string& body, const std::string& entity, OutputFormat format,
                                           FieldChoice fields, const std::vector<std::string>& essential) {
    std::size_t row_count = 0;
    return counted_query_rows_text(body, entity, format, fields, essential, row_count);
}

std::optional<std::string> counted_query_rows_text(std::string& body, const std::string& entity, OutputFormat format,
                                                   FieldChoice fields, const std::vector<std::string>& essential,
                                                   std::size_t& row_count) {
    std::optional<PageRows> page = query_page_rows(body, entity, format, fields, essential, SIZE_MAX);
    if (!page) return std::nullopt;
    row_count = page->rows;
    if (page->rows <= 1) return std::move(page->text);
    const RowAppender cells(format);
    std::string out;
    out.reserve(page->text.size() + 4);
    cells.open_list(out, page->rows);
    out += page->text;
    cells.close_list(out, page->rows);
    return out;
}

std::optional<std::string> record_row_text(std::string& body, const std::string& entity, OutputFormat format,
                                           FieldChoice fields, const std::vector<std::string>& essential) {
    const simdjson::padded_string_view text = padded(body);
    RowWriter writer(std::string_view(text.data(), text.size()), format, fields, essential);
    std::string row;
    bool found = false;
    od::parser parser;
    try {
        od::document document;
        need(parser.iterate(text).get(document));
        od::value root;
        need(document.get_value().get(root));
        if (type_of(root) != od::json_type::object) return std::nullopt;
        each_member(root, [&](std::string_view name, od::value& member) {
            // The tree path looks for a fault inside QueryResponse too.
            if (is_fault_name(name) || name == "QueryResponse") throw Declined {};
            if (name != entity) {
                writer.skip(member, 2);
                return;
            }
            if (type_of(member) != od::json_type::object) throw Declined {};
            found = true;
            writer.row(member, row);
        });
        if (!found || !at_end(document)) return std::nullopt;
    } catch (const Declined&) {
        return std::nullopt;
    }
    return row;
}

} // namespace controllers
