// The rows of query and get answers rendered straight from their text against the tree path
// they stand in for (the client's records, the controller's columns, the formatter): the same
// bytes in every format and field choice, on the sandbox's answers for every entity and record
// and on random documents, broken ones among them; every answer the direct reader leaves alone
// is one the tree path reads or refuses.

#include "controllers/answer_rows.hpp"
#include "controllers/get.hpp"
#include "models.hpp"
#include "output/formatters.hpp"
#include "qbo/client.hpp"
#include "qbo/entities.hpp"
#include "views.hpp"

#include "http_fake_transport.hpp"

#ifdef VARMO_SANDBOX_SEED_FILE
#include "query.hpp"
#include "store.hpp"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>

namespace {

struct Shape {
    const char* format;
    const char* fields;
};
constexpr Shape SHAPES[] = {{"csv", "essential"}, {"csv", "all"},  {"tsv", "essential"},
                            {"tsv", "all"},       {"json", "all"}, {"json", "essential"}};

// What query_and_show (query) or Get (get) shows through the tree, or nullopt when the client
// refuses the answer.
std::optional<std::string> tree(const std::string& body, const std::string& key, const Shape& shape, bool get) {
    Model model("varmo", "0.83");
    model.set_global_config_variable("fields", shape.fields);
    model.set_global_config_variable("format", shape.format);
    VarmoConsoleView view("varmo", "0.83", "c");
    view.args.set("entity", key);
    controllers::Get controller(model, view);
    testing_support::FakeTransport transport;
    transport.answer(200, body);
    qbo::Client client({"http://127.0.0.1:9", "1", "t"}, transport);
    const std::string entity = controller.get_qb_class_name(key);
    try {
        OutputFormatter formatter(model.output_format());
        if (get) {
            formatter.add_row(controller.columns(client.get(entity, "1")));
        } else {
            for (const qbo::Record& record : client.query(entity, "SELECT"))
                formatter.add_row(controller.columns(record));
        }
        return formatter.render();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> direct(std::string body, const std::string& key, const Shape& shape, bool get) {
    const qbo::EntityInfo& entity = *qbo::entity_by_key(key);
    const auto render = get ? controllers::record_row_text : controllers::query_rows_text;
    return render(body, entity.class_name, *parse_named(FORMATS, shape.format),
                  *parse_named(FIELD_CHOICES, shape.fields), entity.essential);
}

// Both paths in every shape; true when the direct reader took the answer.
bool compare(const std::string& body, const std::string& key = "invoice", bool get = false) {
    bool taken = true;
    for (const Shape& shape : SHAPES) {
        const auto got = direct(body, key, shape, get);
        const auto expected = tree(body, key, shape, get);
        if (!got) {
            taken = false;
            continue;
        }
        EXPECT_TRUE(expected.has_value()) << "rendered what the tree path refuses: " << body.substr(0, 300);
        if (expected) {
            EXPECT_TRUE(*got == *expected) << shape.format << " " << shape.fields << ": " << body.substr(0, 300);
        }
    }
    return taken;
}

bool compare_get(const std::string& body, const std::string& key = "invoice") { return compare(body, key, true); }

TEST(AnswerRows, PlainAnswersAndTheOnesLeftToTheTree) {
    // Taken: references with and without names, nested values, escapes, numbers of each kind,
    // no records, one record, a list under another name (query picks the first list), records
    // that are not objects, members the tree path does not show.
    const std::string taken[] = {
        R"({"QueryResponse": {"Invoice": [{"Id": "130", "CustomerRef": {"value": "1", "name": "Amy \"B\"\n"},
            "Balance": 150.5, "Line": [{"Amount": 1e2, "Qty": -0}], "Tags": {"a": [true, null]}},
            {"Id": "131", "CustomerRef": {"value": "2"}, "Balance": 0, "DocNumber": "caf\u00e9 \ud83d\ude00"}],
            "startPosition": 1, "maxResults": 2}, "time": "t"})",
        R"({"QueryResponse": {}, "time": "t"})",
        R"({"QueryResponse": {"totalCount": 5}})",
        R"({"QueryResponse": {"Invoice": [{"Balance": 18446744073709551615, "Id": -12}]}})",
        R"({"QueryResponse": {"Customer": [{"Id": "7", "Balance": 2.50}], "maxResults": 1}})",
        R"({"QueryResponse": {"Invoice": [1, "x", {"Id": "1"}, [], {}], "Other": [{"Id": "2"}]}})",
        R"({"QueryResponse": {"Invoice": {"Id": "1"}, "Bills": [{"Id": "3", "Balance": 1}]}})",
    };
    // A record of many members, each name once, and the same with a repeat at its end.
    std::string wide = R"({"QueryResponse": {"Invoice": [{"Id": "1")";
    for (int i = 0; i < 20000; ++i)
        wide += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
    EXPECT_TRUE(compare(wide + "}]}}"));
    EXPECT_FALSE(compare(wide + ", \"m7\": 0}]}}"));
    for (const std::string& text : taken)
        EXPECT_TRUE(compare(text)) << text.substr(0, 80);
    // Left to the tree path: not an object, a syntax error, trailing text, a fault, no
    // QueryResponse, a repeated member of a record, a number beyond a double or beyond 64
    // bits, text that is not UTF-8, a lone surrogate, deep nesting, two lists to choose by
    // letter case.
    const std::string left[] = {
        "[]",
        "",
        R"({"QueryResponse": {"Invoice": [)",
        R"({"QueryResponse": {}} x)",
        R"({"Fault": {"Error": [{"Message": "m", "code": "4000"}]}})",
        R"({"QueryResponse": {"Fault": {"Error": [{"Message": "m"}]}}})",
        R"({"time": "t"})",
        R"({"QueryResponse": []})",
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Id": "2"}]}})",
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Balance": 1e400}]}})",
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Balance": 123456789012345678901}]}})",
        "{\"QueryResponse\": {\"Invoice\": [{\"Id\": \"\xff\"}]}}",
        R"({"QueryResponse": {"Invoice": [{"Id": "\ud800"}]}})",
        R"({"QueryResponse": {"Invoice": [{"Id": 01}]}})",
        R"({"QueryResponse": {"Invoice": [{"Id": tru}]}})",
        std::string(R"({"QueryResponse": {"Invoice": [{"Id": )") + std::string(600, '[') + std::string(600, ']') +
            "}]}}",
        R"({"QueryResponse": {"Bill": [{"Id": "1"}], "invoice": [{"Id": "2"}]}})",
    };
    for (const std::string& text : left)
        EXPECT_FALSE(compare(text)) << text.substr(0, 80);
}

TEST(AnswerRows, MembersNotShownAreCheckedAsTheTreeReadsThem) {
    // Memo is shown only with --fields all: elsewhere it is checked without being read.
    const auto answer = [](const std::string& memo) {
        return R"({"QueryResponse": {"Invoice": [{"Id": "1", "Memo": )" + memo + R"(, "Balance": 2}]}})";
    };
    const std::string taken[] = {
        R"({"a": [1, -0, 2.50, -7.125, 0, 123456789012345, true, false, null, {}, []], "b": "c"})",
        R"(["caf\u00e9 \ud83d\ude00", "\"\\\/\b\f\n\r\t", "\u0000"])",
        "[\"caf\xc3\xa9 \xf0\x9f\x98\x80\", \"\x7f\"]",
        R"(  { "x" : [ [ ] , { } ] , "y" : "" }  )",
        R"([1e2, -7e-5, 18446744073709551615, 1.000000000000000000000001])",
        R"("plain")",
    };
    for (const std::string& memo : taken)
        EXPECT_TRUE(compare(answer(memo))) << memo;
    // The reader passes over a member it does not show by the count of its tokens: texts that
    // hold brackets, commas, colons and escaped quotes, and white space of every kind, must
    // leave it just before the shown member that follows.
    const std::string counted[] = {
        std::string(R"({"a": "]}[{,:\"", "b\\": ["\\", "\"{"], "c":)") + "\t{\"d\"\r\n:\t-1.5e-2 } ,\"e\":[ ]}",
        R"(["}", {"\u005d": [[], {}, ""]}, "x\\", 1e+2])",
    };
    for (const std::string& memo : counted)
        EXPECT_TRUE(compare(answer(memo))) << memo;
    // A repeated name inside changes nothing shown, unless the member is shown; so for a
    // repeated member of the record itself.
    const std::string repeats[] = {
        answer(R"({"a": 1, "a": {"b": [2]}})"),
        R"({"QueryResponse": {"Invoice": [{"Id": "1", "Memo": 1, "Memo": {"b": 2}, "Balance": 2}]}})",
    };
    for (const std::string& repeated : repeats) {
        EXPECT_FALSE(compare(repeated));
        for (const Shape& shape : SHAPES) {
            if (std::string(shape.fields) == "essential") {
                EXPECT_TRUE(direct(repeated, "invoice", shape, false).has_value()) << repeated;
            }
        }
    }
    EXPECT_FALSE(
        direct(R"({"QueryResponse": {"Invoice": [{"Id": "1", "Memo": 1, "Id": "2"}]}})", "invoice", SHAPES[2], false));
    // Refused by the tree path, so never shown: broken structure, texts and numbers at any
    // depth inside the member.
    const std::string refused[] = {
        R"({"a": [1 2]})",
        R"({"a" 1})",
        R"([1,])",
        R"({"a": 1,})",
        R"({"a": 01})",
        R"(["\ud800"])",
        R"(["\udc00"])",
        R"(["\ud800\u0041"])",
        R"(["\u00zz"])",
        R"(["\x"])",
        "[\"tab\there\"]",
        "[\"\xff\"]",
        "[\"\xc0\xaf\"]",
        "[\"a\xed\xa0\x80\"]",
        R"({"a": tru})",
        R"({"a": nul})",
        R"([-])",
        R"([1.])",
        R"({"a": [}])",
        R"({1: 2})",
        // Inside names too: a bad escape, a lone surrogate, a control character, bytes that are
        // not UTF-8; and code points beyond Unicode.
        R"({"\q": 1})",
        R"({"\udfff": 1})",
        "{\"a\x01\": 1}",
        "{\"\xff\": 1}",
        "[\"\xf4\x90\x80\x80\"]",
        R"([1, 2)",
        R"({"a": 1e})",
        R"([truee])",
        R"([-01])",
        R"([.5])",
        R"(["a" "b"])",
    };
    for (const std::string& memo : refused) {
        EXPECT_FALSE(tree(answer(memo), "invoice", SHAPES[2], false).has_value()) << memo;
        EXPECT_FALSE(compare(answer(memo))) << memo;
    }
    // Nesting beyond the readers' depth, inside a member not shown.
    EXPECT_FALSE(compare(answer(std::string(600, '[') + std::string(600, ']'))));
}

TEST(AnswerRows, RecordsAndReferencesShowWhatTheTreeShows) {
    const auto answer = [](const std::string& record) {
        return R"({"time": "t", "QueryResponse": {"Invoice": [)" + record + R"(], "maxResults": 1}, "x": [1]})";
    };
    // Members not shown between the shown ones, names escaped or not; references with and
    // without a name, with members of other kinds or names, and objects that only look like
    // one.
    const std::string taken[] = {
        R"({"a": 1, "Id": "1", "b": {}, "c": [], "M\u0065mo": "m", "Balance": 1, "d": "e"})",
        R"({"Id": "1", "\u0042alance": 2.5, "x\"y": 1})",
        R"({"CustomerRef": {"name": "N"}})",
        R"({"CustomerRef": {"value": "1", "name": 5}})",
        R"({"CustomerRef": {"name": "N", "type": "t", "value": "1"}})",
        R"({"CustomerRef": {"name": "N", "value": "1", "x": 1}})",
        R"({"CustomerRef": {"value": 1, "name": "N"}})",
        R"({"CustomerRef": {"type": "t", "name": [1], "value": "1"}})",
        R"({"CustomerRef": {}})",
        R"({"CustomerRef": {"value": "", "name": "caf\u00e9 \"q\""}})",
        // White space around the names of members passed over, and escapes in texts not shown
        // after one in a shown text.
        "{\"Id\" : \"1\", \"Memo\" :\t1 ,\r\n\"Note\"\n: \"\\t\", \"Balance\" : 2 }",
        R"({"CustomerRef": {"value": "1", "name": "a\"b"}, "Memo": ["\\", "\u00e9"], "Balance": 1})",
    };
    for (const std::string& record : taken)
        EXPECT_TRUE(compare(answer(record))) << record;
    // A repeated name in a reference is left to the tree (which takes the last value); broken
    // names and values beside the shown members are refused.
    const std::string left[] = {
        R"({"CustomerRef": {"value": "1", "value": "2"}})",
        R"({"CustomerRef": {"value": "1", "name": "N", "name": "M"}})",
        R"({"CustomerRef": {"value": [1], "name": "N", "value": "2"}})",
        R"({"Id": "1", "M\q": 1, "Balance": 2})",
        R"({"Id": "1", "Memo": "\ud800", "Balance": 2})",
        R"({"Id": "1", "Memo": 1.e5, "Balance": 2})",
        R"({"Id": "1", "Memo" 1, "Balance": 2})",
        R"({"Id": "1", "Memo": 1 "Balance": 2})",
        R"({"CustomerRef": {"value": "1", "name": "a\"b"}, "Memo": ["\\", "\x"], "Balance": 1})",
    };
    for (const std::string& record : left)
        EXPECT_FALSE(compare(answer(record))) << record;
    EXPECT_FALSE(compare(R"({"QueryResponse": {"Invoice": [{"Id": "1"}]}, "time": "\udc00"})"));
    // Cut short inside a member not shown: its containers never close.
    for (const char* cut : {R"({"QueryResponse": {"Invoice": [{"Id": "1", "Memo": [1, {"a": [2)",
                            R"({"QueryResponse": {"Invoice": [{"Id": "1", "Memo": "x)"}) {
        EXPECT_FALSE(compare(cut)) << cut;
    }
}

TEST(AnswerRows, APageShowsItsFirstRecordsUpToTheLimitAndCountsThemAll) {
    const std::string records[] = {R"({"Id": "1", "Balance": 2.5, "Line": [{"Amount": 1}]})", R"(7)",
                                   R"({"Id": "2", "CustomerRef": {"value": "3", "name": "N"}})", R"({"Id": "3"})"};
    const auto answer = [&](std::size_t count) {
        std::string list;
        for (std::size_t i = 0; i < count; ++i)
            list += (i ? ", " : "") + records[i];
        return R"({"QueryResponse": {"Invoice": [)" + list + R"(], "maxResults": 4}})";
    };
    for (const Shape& shape : SHAPES) {
        const OutputFormat format = *parse_named(FORMATS, shape.format);
        const FieldChoice fields = *parse_named(FIELD_CHOICES, shape.fields);
        const OutputFormatter formatter(format);
        const std::vector<std::string>& essential = qbo::entity_by_key("invoice")->essential;
        // limit rows shown, and the records up to the last one shown (the list holds a 7).
        for (const auto& [limit, prefix] : {std::pair {0, 0}, std::pair {1, 1}, std::pair {2, 3}, std::pair {3, 4}}) {
            std::string whole = answer(4), part = answer(prefix);
            const auto page = controllers::query_page_rows(whole, "Invoice", format, fields, essential, limit);
            ASSERT_TRUE(page.has_value()) << shape.format << " " << limit;
            EXPECT_EQ(page->rows, static_cast<std::size_t>(limit));
            EXPECT_EQ(page->records, 3u);
            // What query_rows_text shows of the records up to the limit, without the list's
            // prefix and suffix.
            std::string expected = *controllers::query_rows_text(part, "Invoice", format, fields, essential);
            if (limit > 1)
                expected = expected.substr(formatter.layout().list_prefix.size(),
                                           expected.size() - formatter.layout().list_prefix.size() -
                                               formatter.layout().list_suffix.size());
            EXPECT_EQ(page->text, expected) << shape.format << " " << shape.fields << " " << limit;
        }
    }
}

TEST(AnswerRows, GetAnswersAndTheOnesLeftToTheTree) {
    const std::string taken[] = {
        R"({"Invoice": {"Id": "130", "CustomerRef": {"value": "1", "name": "Amy"}, "Balance": 150.5,
            "Line": [{"Amount": 1e2}], "Note": "a\"b\n\u00e9"}, "time": "t"})",
        R"({"time": "t", "Invoice": {}})",
        R"({"Invoice": {"Balance": -0, "Id": 7, "CustomerRef": {"value": "2", "type": "x"}}})",
        // Names escaped (one of them an essential one's), beyond ASCII and longer than 16 bytes.
        "{\"Invoice\": {\"Bal\\u0061nce\": 2, \"caf\xc3\xa9 a name longer than sixteen\": 1, \"Id\": \"1\", "
        "\"CustomerRef\": {\"n\\u0061me\": \"N\", \"value\": \"1\"}, \"\\\"\": 3}}",
    };
    for (const std::string& text : taken)
        EXPECT_TRUE(compare_get(text)) << text.substr(0, 80);
    const std::string left[] = {
        R"({"time": "t"})",
        R"({"Invoice": []})",
        R"({"Invoice": {"Id": "1"}, "Invoice": {"Id": "2"}})",
        R"({"Invoice": {"Id": "1", "Id": "2"}})",
        R"({"Fault": {"Error": [{"Message": "m", "code": "610"}]}, "Invoice": {}})",
        R"({"QueryResponse": {"Fault": {"Error": [{"Message": "m"}]}}, "Invoice": {}})",
        R"({"Invoice": {"Id": "1"}} [])",
        R"({"Invoice": {"Id": "1", "Balance": 1e400}})",
    };
    for (const std::string& text : left)
        EXPECT_FALSE(compare_get(text)) << text.substr(0, 80);
}

// Random answers of invoice-like records, some broken: wherever the direct reader renders, it
// shows what the tree path shows.
TEST(AnswerRows, RandomAnswersShowTheSameBytes) {
    std::mt19937 random(1000);
    const char* names[] = {"Id", "CustomerRef", "Balance", "Line", "value", "name", "type", "DocNumber", "x"};
    const char* scalars[] = {"\"t\"",
                             "\"caf\\u00e9\"",
                             "\"a\\\"b\\\\c\\n\"",
                             "\"\xc3\xa9\"",
                             "1",
                             "-0",
                             "2.50",
                             "1e2",
                             "-7e-5",
                             "1e16",
                             "0.0001",
                             "true",
                             "false",
                             "null",
                             "\"\""};
    std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
        const unsigned pick = random() % 10;
        if (depth > 3 || pick < 5) {
            out += scalars[random() % std::size(scalars)];
        } else if (pick < 8) {
            out += '{';
            for (unsigned m = 0, n = random() % 4; m < n; ++m) {
                out += m ? ", \"" : "\"";
                out += names[random() % std::size(names)];
                out += "\": ";
                value(out, depth + 1);
            }
            out += '}';
        } else {
            out += '[';
            for (unsigned e = 0, n = random() % 4; e < n; ++e) {
                if (e) out += ',';
                value(out, depth + 1);
            }
            out += ']';
        }
    };
    int taken = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text = R"({"QueryResponse": {"Invoice": [)";
        for (unsigned r = 0, n = random() % 4; r < n; ++r) {
            if (r) text += ", ";
            value(text, 1);
        }
        text += R"(], "startPosition": 1}, "time": "t"})";
        if (round % 9 == 4) text.resize(random() % text.size());                                       // cut short
        if (round % 3 == 1 && !text.empty()) text[random() % text.size()] = ",:[]{}\"0"[random() % 8]; // broken
        taken += compare(text);
        std::string record = R"({"Invoice": )";
        value(record, 1);
        record += R"(, "time": "t"})";
        if (round % 3 == 2) record[random() % record.size()] = ",:[]{}\"0"[random() % 8];
        taken += compare_get(record);
    }
    EXPECT_GT(taken, 300); // the paths were compared, not only left alone
}

#ifdef VARMO_SANDBOX_SEED_FILE
// Every entity's records as the sandbox answers a select of them, with generated invoices.
TEST(AnswerRows, SandboxAnswersShowTheSameBytes) {
    std::ifstream in(VARMO_SANDBOX_SEED_FILE);
    sandbox::Store store;
    std::string error;
    ASSERT_TRUE(store.load(nlohmann::ordered_json::parse(in), error)) << error;
    store.generate(100);
    for (const qbo::EntityInfo& entity : qbo::entities()) {
        const sandbox::QueryStatement statement =
            sandbox::parse_query("SELECT * FROM " + entity.class_name + " MAXRESULTS 1000");
        const nlohmann::ordered_json answer = {
            {"QueryResponse", sandbox::run_query(statement, store.records(*statement.entity))},
            {"time", "2026-03-14T09:15:02.125-07:00"}};
        EXPECT_TRUE(compare(answer.dump(), entity.key)) << entity.key;
        for (const nlohmann::ordered_json* record : store.records(*statement.entity)) {
            const nlohmann::ordered_json one = {{entity.class_name, *record},
                                                {"time", "2026-03-14T09:15:02.125-07:00"}};
            EXPECT_TRUE(compare_get(one.dump(), entity.key)) << entity.key << " " << record->dump().substr(0, 80);
        }
    }
}
#endif

} // namespace
