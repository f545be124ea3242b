// Rendering records into rows and text: the field choice (essential, all) in each format.

#include "controllers/get.hpp"
#include "models.hpp"
#include "output/formatters.hpp"
#include "views.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The members stand in an order of their own, which the "all" cases must reproduce; ordered_json
// keeps it through parsing. The essential choice picks only Id, CustomerRef and Balance from them.
const char* INVOICE = R"({"Id": "130", "SyncToken": "0", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"},
  "Line": [{"Amount": 150.5}], "Balance": 150.5, "TotalAmt": 100.0, "EmailStatus": "NotSet", "AllowIPNPayment": false})";
// Balance comes before Id here, so the two field choices give different orders: essential starts
// with 131, all starts with 0.
const char* INVOICE_NO_CUSTOMER = R"({"Balance": 0, "Id": "131", "DocNumber": "1037"})";
const char* CUSTOMER_ACCENTED = R"({"Id": "7", "Balance": 12, "FullyQualifiedName": "Café \"Léa\"", "Active": true})";

// Takes one record the whole way from JSON text to output: the settings go into the model, the
// controller picks the columns, and the formatter turns that single row into text. The format is
// given twice, because the controller reads it from the model while the formatter gets it
// directly.
std::string render(const std::string& entity, const std::string& fields, const std::string& format,
                   const char* record_json) {
    Model model("varmo", "0.83");
    model.set_global_config_variable("fields", fields);
    model.set_global_config_variable("format", format);
    VarmoConsoleView view("varmo", "0.83", "c");
    view.args.set("entity", entity);
    controllers::Get controller(model, view);
    // The entity word of the command line is translated by the controller first, since a record
    // carries the class name.
    qbo::Record record(controller.get_qb_class_name(entity), Json::parse(record_json));
    OutputFormatter formatter(format);
    formatter.add_row(controller.columns(record));
    return formatter.render();
}

struct Case {
    const char* entity;
    const char* fields;
    const char* format;
    const char* record;
    std::string expected;
};

// In csv, strings are quoted while numbers, booleans and the name of a reference are not, and
// columns are joined by a comma and a blank. The invoice without a customer thus becomes "131",
// then nothing, then 0, with both separators kept. Booleans print as False in csv but as false in
// JSON, and 100.0 keeps its decimal place.
TEST(RenderColumns, FieldChoiceInEachFormat) {
    const Case cases[] = {
        // Essential fields in the table's order; a reference shows its name.
        {"invoice", "essential", "csv", INVOICE, "\"130\", Amy's Bird Sanctuary, 150.5"},
        {"invoice", "essential", "tsv", INVOICE, "130\tAmy's Bird Sanctuary\t150.5"},
        {"invoice", "essential", "json", INVOICE,
         R"({"Id": "130", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"}, "Balance": 150.5})"},
        // A missing member is a null column in csv/tsv and is left out of the JSON object.
        {"invoice", "essential", "csv", INVOICE_NO_CUSTOMER, "\"131\", , 0"},
        {"invoice", "essential", "tsv", INVOICE_NO_CUSTOMER, "131\t\t0"},
        {"invoice", "essential", "json", INVOICE_NO_CUSTOMER, R"({"Id": "131", "Balance": 0})"},
        // Non-ASCII as \u escapes, quotes escaped, in the essential JSON.
        {"customer", "essential", "json", CUSTOMER_ACCENTED,
         R"({"Id": "7", "FullyQualifiedName": "Caf\u00e9 \"L\u00e9a\"", "Balance": 12})"},
        // All members in the record's order; nested values other than references as JSON.
        {"invoice", "all", "csv", INVOICE,
         "\"130\", \"0\", Amy's Bird Sanctuary, [{\"Amount\": 150.5}], 150.5, 100.0, \"NotSet\", False"},
        {"invoice", "all", "tsv", INVOICE_NO_CUSTOMER, "0\t131\t1037"},
        {"invoice", "all", "json", INVOICE,
         R"({"Id": "130", "SyncToken": "0", "CustomerRef": {"value": "1", "name": "Amy's Bird Sanctuary"}, )"
         R"("Line": [{"Amount": 150.5}], "Balance": 150.5, "TotalAmt": 100.0, "EmailStatus": "NotSet", "AllowIPNPayment": false})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(c.entity, c.fields, c.format, c.record), c.expected)
            << c.entity << " " << c.fields << " " << c.format << " " << c.record;
}

// Looks at the row before any formatter sees it, to show that the gap for a missing member is made
// by the controller.
TEST(RenderColumns, CsvRowHasOneColumnPerEssentialField) {
    Model model("varmo", "0.83");
    model.set_global_config_variable("fields", "essential");
    model.set_global_config_variable("format", "csv");
    VarmoConsoleView view("varmo", "0.83", "c");
    view.args.set("entity", "invoice");
    controllers::Get controller(model, view);
    auto row = controller.columns(qbo::Record("Invoice", Json::parse(INVOICE_NO_CUSTOMER)));
    // Three columns must come back although the record has no CustomerRef. If the missing one were
    // dropped, Balance would move into the customer's place. The assertion also guards row[1]
    // below.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_TRUE(row[1].is_null());
}

} // namespace
