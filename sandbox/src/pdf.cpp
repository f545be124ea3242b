/*
 * Draws one transaction record as a letter-size PDF and returns its bytes. render_pdf() walks down
 * the page with a Writer, which holds the current page and baseline and starts a new page when the
 * space runs out. Text passes through to_win_ansi() when it is drawn, because the fonts are opened
 * with that encoding. libharu errors do not interrupt the drawing: on_error() notes them in a
 * HaruError, and render_pdf() looks at it once, after saving.
 */
#include "pdf.hpp"

#include <hpdf.h>

#include <map>
#include <memory>
#include <vector>

namespace sandbox {

namespace {

// Must outlive the document that reports into it, so render_pdf() declares it before the document;
// locals are destroyed in reverse order.
struct HaruError {
    HPDF_STATUS status = HPDF_OK;
};

// Notes the code and returns, rather than throwing through the frames of a C library. A later
// error overwrites an earlier one, which is enough for the test against HPDF_OK.
void on_error(HPDF_STATUS error_no, HPDF_STATUS, void* user_data) {
    static_cast<HaruError*>(user_data)->status = error_no;
}

// Prefers the display name and falls back to the id: {"value":"7","name":"Ann"} gives "Ann",
// {"value":"7"} gives "7". A missing member or one that is not an object gives "".
std::string ref_name(const Json& record, const char* member) {
    auto it = record.find(member);
    return it != record.end() && it->is_object() ? it->value("name", it->value("value", "")) : "";
}

std::string amount_text(const Json& v) { return money(number_of(v)); }

// Keeps a baseline y_ in points, measured from the bottom of the page. text() and right() leave it
// alone, so several columns can share one line; top() and line_break() move it. Call top() before
// drawing, since y_ starts at 0, the bottom edge.
class Writer {
public:
    Writer(HPDF_Doc doc, HPDF_Page page, HPDF_Font font, HPDF_Font bold)
        : doc_(doc), page_(page), font_(font), bold_(bold) {}

    void text(float x, const std::string& utf8, float size = 10, bool strong = false) {
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetFontAndSize(page_, strong ? bold_ : font_, size);
        HPDF_Page_TextOut(page_, x, y_, to_win_ansi(utf8).c_str());
        HPDF_Page_EndText(page_);
    }
    // Places the text so that it ends at x_right: text 40 points wide with x_right 562 starts at
    // 522.
    void right(float x_right, const std::string& utf8, float size = 10, bool strong = false) {
        const std::string t = to_win_ansi(utf8);
        // Has to precede the width call, which measures with the font and size currently set on
        // the page.
        HPDF_Page_SetFontAndSize(page_, strong ? bold_ : font_, size);
        const float w = HPDF_Page_TextWidth(page_, t.c_str());
        HPDF_Page_BeginText(page_);
        HPDF_Page_TextOut(page_, x_right - w, y_, t.c_str());
        HPDF_Page_EndText(page_);
    }
    // Moves down by dy, and to a fresh page below 60 points. A letter page is 792 high, so it
    // starts at 732 and takes 48 steps of 14 down to exactly 60; the next step gives 46 and turns
    // the page. What is left of dy is not carried over.
    void line_break(float dy = 14) {
        y_ -= dy;
        if (y_ < 60) { // continue on a new page
            // From here page_ is the new page. Font and size belong to a page, but text() and
            // right() set them at each call, so nothing needs restoring.
            page_ = HPDF_AddPage(doc_);
            HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
            y_ = HPDF_Page_GetHeight(page_) - 60;
        }
    }
    // Spans the text area from 50 to 562, 10 points above the current baseline: with y_ at 400 the
    // line is drawn at 410.
    void rule() {
        HPDF_Page_SetLineWidth(page_, 0.5);
        HPDF_Page_MoveTo(page_, 50, y_ + 10);
        HPDF_Page_LineTo(page_, 562, y_ + 10);
        HPDF_Page_Stroke(page_);
    }
    void top(float y) { y_ = y; }

private:
    HPDF_Doc doc_;
    HPDF_Page page_;
    HPDF_Font font_, bold_;
    float y_ = 0;
};

// Covers each entity whose pdf flag is set in the entity table. Another one would print its plain
// name until it is added here.
std::string title_of(const std::string& entity) {
    static const std::map<std::string, std::string> TITLES = {{"Invoice", "INVOICE"},
                                                              {"Estimate", "ESTIMATE"},
                                                              {"SalesReceipt", "SALES RECEIPT"},
                                                              {"CreditMemo", "CREDIT MEMO"},
                                                              {"RefundReceipt", "REFUND RECEIPT"},
                                                              {"PurchaseOrder", "PURCHASE ORDER"},
                                                              {"Payment", "PAYMENT"},
                                                              {"Bill", "BILL"},
                                                              {"VendorCredit", "VENDOR CREDIT"}};
    auto it = TITLES.find(entity);
    return it == TITLES.end() ? entity : it->second;
}

} // namespace

std::string to_win_ansi(const std::string& utf8) {
    // Characters that WinAnsi keeps between 0x80 and 0x9F, where the byte differs from the code
    // point and so needs a lookup.
    static const std::map<unsigned, char> SPECIAL = {
        {0x20AC, '\x80'}, {0x201A, '\x82'}, {0x0192, '\x83'}, {0x201E, '\x84'}, {0x2026, '\x85'}, {0x2020, '\x86'},
        {0x2021, '\x87'}, {0x02C6, '\x88'}, {0x2030, '\x89'}, {0x0160, '\x8A'}, {0x2039, '\x8B'}, {0x0152, '\x8C'},
        {0x017D, '\x8E'}, {0x2018, '\x91'}, {0x2019, '\x92'}, {0x201C, '\x93'}, {0x201D, '\x94'}, {0x2022, '\x95'},
        {0x2013, '\x96'}, {0x2014, '\x97'}, {0x02DC, '\x98'}, {0x2122, '\x99'}, {0x0161, '\x9A'}, {0x203A, '\x9B'},
        {0x0153, '\x9C'}, {0x017E, '\x9E'}, {0x0178, '\x9F'}};
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        std::size_t len = 1;
        // The first byte gives the sequence length and the top bits of the code point. The input
        // is taken as UTF-8 without checking that the following bytes are continuation bytes.
        if (c >= 0xF0) {
            len = 4;
            code = c & 0x07;
        } else if (c >= 0xE0) {
            len = 3;
            code = c & 0x0F;
        } else if (c >= 0xC0) {
            len = 2;
            code = c & 0x1F;
        }
        // Each further byte adds six bits. The euro sign E2 82 AC goes 0x2, 0x82, 0x20AC, which
        // the table maps to 0x80. The bound on i + j keeps a sequence cut off at the end from
        // reading past the string.
        for (std::size_t j = 1; j < len && i + j < utf8.size(); ++j)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + j]) & 0x3F);
        i += len;
        // ASCII and 0xA0 to 0xFF have the same number in both encodings and are copied. Control
        // characters become spaces, so a line feed does not break the layout and a zero byte
        // cannot end the C string early.
        if (code < 0x80 && code >= 0x20)
            out += static_cast<char>(code);
        else if (code >= 0xA0 && code <= 0xFF)
            out += static_cast<char>(code);
        else if (auto s = SPECIAL.find(code); s != SPECIAL.end())
            out += s->second;
        else
            out += code < 0x20 ? ' ' : '?';
    }
    return out;
}

std::string render_pdf(const Store& store, const EntityInfo& entity, const Json& record) {
    HaruError error;
    // The deleter frees the document on each way out, including the throws below.
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc(HPDF_New(on_error, &error), HPDF_Free);
    if (!doc)
        throw ApiError(500, fault_body("10000", "An application error has occurred while processing your request",
                                       "System Failure Error: the PDF library could not start", "", "SystemFault"));
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_NONE);
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_CREATOR, "varmo-sandbox");
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_TITLE,
                     (entity.name + " " + record.value("DocNumber", record.value("Id", ""))).c_str());
    HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(doc.get(), "Helvetica-Bold", "WinAnsiEncoding");
    HPDF_Page page = HPDF_AddPage(doc.get());
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    Writer w(doc.get(), page, font, bold);
    w.top(HPDF_Page_GetHeight(page) - 60);

    w.text(50, store.company_name(), 16, true);
    w.right(562, title_of(entity.name), 16, true);
    w.line_break(24);
    const std::string number =
        record.contains("DocNumber") ? record["DocNumber"].get<std::string>() : record.value("Id", "");
    w.right(562, "No. " + number);
    // The record decides, not the entity name: one with a VendorRef is headed by its vendor, any
    // other by its customer.
    const bool vendor_side = record.contains("VendorRef");
    const std::string party = vendor_side ? ref_name(record, "VendorRef") : ref_name(record, "CustomerRef");
    w.text(50, vendor_side ? "Vendor" : (entity.name == "Payment" ? "Received from" : "Bill to"), 10, true);
    w.line_break();
    w.right(562, "Date " + record.value("TxnDate", ""));
    w.text(50, party);
    // One branch yields a temporary, so the result is a copy, which the const reference keeps
    // alive to the end of the function. Without either address it is an empty object and the tests
    // below print nothing.
    const Json& addr = record.contains("BillAddr") ? record["BillAddr"] : record.value("VendorAddr", Json::object());
    // The break comes before each line that exists, so an address with Line1 and Line3 leaves no
    // gap for Line2.
    for (const char* member : {"Line1", "Line2", "Line3"})
        if (addr.contains(member)) {
            w.line_break();
            w.text(50, addr[member].get<std::string>());
        }
    if (addr.contains("City")) {
        w.line_break();
        w.text(50, addr.value("City", "") + ", " + addr.value("CountrySubDivisionCode", "") + " " +
                       addr.value("PostalCode", ""));
    }
    if (record.contains("DueDate")) {
        w.line_break();
        w.right(562, "Due " + record["DueDate"].get<std::string>());
    }
    w.line_break(30);

    w.text(50, entity.name == "Payment" ? "Applied to" : "Description", 10, true);
    w.right(380, "Qty", 10, true);
    w.right(470, "Rate", 10, true);
    w.right(562, "Amount", 10, true);
    w.line_break(6);
    w.rule();
    w.line_break(10);
    for (const Json& line : record.value("Line", Json::array())) {
        const std::string type = line.value("DetailType", "");
        // Subtotals are skipped; the total is printed under the table.
        if (type == "SubTotalLineDetail") continue;
        std::string description = line.value("Description", "");
        // Points into the current line, so it is valid for this pass of the loop only.
        const Json* detail = nullptr;
        for (const char* d : {"SalesItemLineDetail", "ItemBasedExpenseLineDetail"})
            if (line.contains(d)) detail = &line[d];
        // The description falls back to the item's name, and for expense lines without an item to
        // the account's name.
        if (description.empty() && detail) description = ref_name(*detail, "ItemRef");
        if (description.empty() && line.contains("AccountBasedExpenseLineDetail"))
            description = ref_name(line["AccountBasedExpenseLineDetail"], "AccountRef");
        // A payment line names what it pays: a link to invoice 12 appends "Invoice 12 ".
        if (entity.name == "Payment")
            for (const Json& t : line.value("LinkedTxn", Json::array()))
                description += t.value("TxnType", "") + " " + t.value("TxnId", "") + " ";
        w.text(50, description);
        // Quantities are written as the JSON number stands, 2 or 1.5, while rates and amounts go
        // through money formatting.
        if (detail && detail->contains("Qty")) w.right(380, Json((*detail)["Qty"]).dump());
        if (detail && detail->contains("UnitPrice")) w.right(470, amount_text((*detail)["UnitPrice"]));
        w.right(562, amount_text(line.value("Amount", Json(0))));
        w.line_break();
    }
    w.rule();
    w.line_break(6);
    w.right(470, "Total", 11, true);
    w.right(562, amount_text(record.value("TotalAmt", Json(0))), 11, true);
    if (record.contains("Balance") && entity.name == "Invoice") {
        w.line_break();
        w.right(470, "Balance due", 11, true);
        w.right(562, amount_text(record["Balance"]), 11, true);
    }
    if (record.contains("CustomerMemo") && record["CustomerMemo"].is_object()) {
        w.line_break(30);
        w.text(50, record["CustomerMemo"].value("value", ""));
    }

    // Saving must come first in this test, since it can itself report an error; the second half
    // catches the ones noted while drawing.
    if (HPDF_SaveToStream(doc.get()) != HPDF_OK || error.status != HPDF_OK)
        throw ApiError(500, fault_body("10000", "An application error has occurred while processing your request",
                                       "System Failure Error: the PDF could not be made", "", "SystemFault"));
    std::string bytes(HPDF_GetStreamSize(doc.get()), '\0');
    // Goes in as the room available and comes back as the number of bytes read, to which the
    // string is then cut.
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return bytes;
}

} // namespace sandbox
