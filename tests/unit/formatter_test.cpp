/*
 * Checks the exact text OutputFormatter renders for rows of JSON values in its csv, tsv and json
 * formats. A table of cases feeds one parameterised test, which builds a formatter, adds the rows
 * in order and compares the whole output. A separate test covers the default format and the
 * add_row overload that takes plain text.
 */
#include "output/formatters.hpp"

#include <gtest/gtest.h>

namespace {

using Value = OutputFormatter::Value;
using Row = OutputFormatter::Row;

struct Case {
    // Also becomes the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    std::string format;
    std::vector<Row> rows;
    // Compared byte for byte; a line feed stands between rows, and none is added after the last.
    std::string expected;
};

// Keeps the case's name, not its bytes, in the test listing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FormatterRender : public testing::TestWithParam<Case> {};

TEST_P(FormatterRender, RendersRowsExactly) {
    const Case& c = GetParam();
    OutputFormatter formatter(c.format);
    for (const Row& row : c.rows)
        formatter.add_row(row);
    EXPECT_EQ(formatter.render(), c.expected);
    EXPECT_EQ(formatter.render(), c.expected) << "render must not change the formatter";
}

const Value ref = Value::parse(R"({"value": "24", "name": "Sonnenschein Family Store"})");
// With no "name" to show, a reference falls back to its "value", here TAX.
const Value bare_ref = Value::parse(R"({"value": "TAX"})");
// Has neither "name" nor "value", so it is not taken for a reference and comes out as JSON text,
// with a space after each colon and comma.
const Value nested = Value::parse(R"({"CreateTime": "2026-02-19T13:16:17-08:00", "n": 2})");

// In json format the text cells are written as they are, without quotes, and the brackets appear
// only from two rows on. Text is quoted in csv but inner quotes are not doubled, and an empty row
// still takes a line.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatterRender,
    testing::Values(Case {"csv_text_and_number", "csv", {{Value("Name"), Value(51)}}, "\"Name\", 51"},
                    Case {"tsv_text_and_number", "tsv", {{Value("Name"), Value(51)}}, "Name\t51"},
                    Case {"csv_nothing_escaped", "csv", {{Value("a \"b\", c\nd")}}, "\"a \"b\", c\nd\""},
                    Case {"reals_and_wholes",
                          "tsv",
                          {{Value(100.0), Value(100), Value(2.5), Value(-0.1), Value(1e21)}},
                          "100.0\t100\t2.5\t-0.1\t1e+21"},
                    Case {"booleans", "csv", {{Value(true), Value(false)}}, "True, False"},
                    Case {"null_and_references", "csv", {{Value(), ref, bare_ref}}, ", Sonnenschein Family Store, TAX"},
                    Case {"other_nested_as_json",
                          "tsv",
                          {{nested, Value::parse("[1, 2]")}},
                          "{\"CreateTime\": \"2026-02-19T13:16:17-08:00\", \"n\": 2}\t[1, 2]"},
                    Case {"json_one_row_no_brackets", "json", {{Value("{\"Id\": \"1\"}")}}, "{\"Id\": \"1\"}"},
                    Case {"json_two_rows_four_lines",
                          "json",
                          {{Value("{\"a\": 1}")}, {Value("{\"b\": 2}")}},
                          "[\n{\"a\": 1},\n{\"b\": 2}\n]"},
                    Case {"no_rows_csv", "csv", {}, ""}, Case {"no_rows_json", "json", {}, ""},
                    Case {"empty_row_between_rows", "csv", {{Value("a")}, {}, {Value("b")}}, "\"a\"\n\n\"b\""},
                    Case {"tsv_keeps_last_line_feed_of_text", "tsv", {{Value("x")}, {Value("y\n")}}, "x\ny\n"},
                    Case {"format_name_is_case_insensitive", "JSON", {{Value("t")}, {Value("u")}}, "[\nt,\nu\n]"},
                    Case {"unknown_format_is_csv", "", {{Value("t")}}, "\"t\""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Formatter, DefaultFormatIsCsvAndTextAddsOneColumnRow) {
    OutputFormatter formatter;
    // The string overload makes a whole row with a single text cell, hence one row and one quoted
    // column.
    formatter.add_row(std::string("only"));
    ASSERT_EQ(formatter.rows().size(), 1u);
    EXPECT_EQ(formatter.render(), "\"only\"");
}

} // namespace
