/*
 * Parses a SELECT statement and runs it over JSON records held elsewhere. lex() cuts the text into
 * tokens, Parser checks the grammar and then the names against the entity table, and the result is
 * a QueryStatement with canonical property names. To run it, order_records() sorts, query_page()
 * picks the matching records of the requested page through query_matches(), and project() reduces
 * them to the selected fields. Ordering and paging pass borrowed pointers around, so the records
 * must stay alive and unchanged meanwhile. Bad statements end in an ApiError, with syntax errors
 * reported before unknown names.
 */
#include "query.hpp"

#include "wexlib/text_util.hpp"

#include <algorithm>
#include <optional>

namespace sandbox {

namespace {

// A token list ends with exactly one End or Error, so it is never empty and the parser always has
// a token to look at.
enum class Tok { Ident, String, Number, Star, Comma, LParen, RParen, Op, End, Error };

// For an Error token, text holds the finished message that peek() throws.
struct Token {
    Tok kind;
    std::string text;   // identifier / operator / number as written; string content unescaped
    std::string image;  // as written in the statement
    std::size_t column; // 1-based
};

// Code 4000 is for text that does not parse; invalid_query() below gives 4001 for a well-formed
// statement that asks for something the entity does not offer. Both return the error, and the
// caller throws it.
ApiError parse_fault(const std::string& detail) {
    return validation_fault("4000", "Error parsing query", "QueryParserError: " + detail);
}

ApiError invalid_query(const std::string& detail) {
    return validation_fault("4001", "Invalid query", "QueryValidationError: " + detail);
}

std::vector<Token> lex(const std::string& text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    // The dot belongs to a word, so "MetaData.CreateTime" is one token that split_path() divides
    // later. Bytes from 0x80 up count too, which keeps UTF-8 words whole.
    auto ident_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t col = i + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            std::string content;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < text.size()) {
                // A backslash takes the next character as it is: 'O\'Brien' yields O'Brien. The
                // image keeps the backslash, since error messages quote the statement as written.
                if (text[j] == '\\' && j + 1 < text.size()) {
                    content += text[j + 1];
                    j += 2;
                } else if (text[j] == '\'') {
                    closed = true;
                    ++j;
                    break;
                } else {
                    content += text[j++];
                }
            }
            // The string ran to the end of the text, so the column reported is one past the last
            // character, while the token itself is placed at the opening quote.
            if (!closed) {
                tokens.push_back({Tok::Error,
                                  "Invalid content. Lexical error at line 1, column " +
                                      std::to_string(text.size() + 1) + ".  Encountered: <EOF> after : \"" +
                                      text.substr(i) + "\"",
                                  "", col});
                return tokens;
            }
            tokens.push_back({Tok::String, content, text.substr(i, j - i), col});
            i = j;
        } else if (c >= '0' && c <= '9') {
            std::size_t j = i;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.'))
                ++j;
            // Digits that run into letters are a word: "12" is a Number, "12ab" an Ident. A second
            // dot is let through here, so "1.2.3" is a Number that compare() later finds
            // incomparable.
            if (j < text.size() && ident_char(text[j])) {
                while (j < text.size() && ident_char(text[j]))
                    ++j;
                tokens.push_back({Tok::Ident, text.substr(i, j - i), text.substr(i, j - i), col});
            } else {
                tokens.push_back({Tok::Number, text.substr(i, j - i), text.substr(i, j - i), col});
            }
            i = j;
        } else if (ident_char(c)) {
            std::size_t j = i;
            while (j < text.size() && ident_char(text[j]))
                ++j;
            tokens.push_back({Tok::Ident, text.substr(i, j - i), text.substr(i, j - i), col});
            i = j;
        } else if (c == '*' || c == ',' || c == '(' || c == ')') {
            const Tok kind = c == '*' ? Tok::Star : c == ',' ? Tok::Comma : c == '(' ? Tok::LParen : Tok::RParen;
            tokens.push_back({kind, std::string(1, c), std::string(1, c), col});
            ++i;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            std::string op(1, c);
            // Takes the two-character operators first, so "<=" does not become "<" and "=". The
            // test on c keeps "==" as two tokens, the second of which the parser then refuses.
            if (i + 1 < text.size() && text[i + 1] == '=' && c != '=')
                op += '=';
            else if (c == '<' && i + 1 < text.size() && text[i + 1] == '>')
                op = "<>";
            if (op == "!") {
                tokens.push_back({Tok::Error,
                                  "Invalid content. Lexical error at line 1, column " + std::to_string(col) +
                                      ".  Encountered: \"!\" (33), after : \"\"",
                                  "", col});
                return tokens;
            }
            tokens.push_back({Tok::Op, op, op, col});
            i += op.size();
        } else {
            // The parser reports this when it gets here, so earlier syntax errors come first.
            const unsigned char u = static_cast<unsigned char>(c);
            tokens.push_back({Tok::Error,
                              "Invalid content. Lexical error at line 1, column " + std::to_string(col) +
                                  ".  Encountered: \"" + std::string(1, c) + "\" (" + std::to_string(u) +
                                  "), after : \"\"",
                              "", col});
            return tokens;
        }
    }
    tokens.push_back({Tok::End, "", "", text.size() + 1});
    return tokens;
}

// Recursive descent with one token of lookahead. tokens_ does not change after construction, so
// references from peek() and next() stay valid while the parser moves on; parse() and value() rely
// on that.
class Parser {
public:
    explicit Parser(const std::string& text) : tokens_(lex(text)) {}

    // Clauses are accepted in one order: select, from, where, order, startposition, maxresults. A
    // clause out of place is left over at the end and reported there. Names are collected as
    // written and resolved only after the grammar has passed.
    QueryStatement parse() {
        QueryStatement st;
        expect_keyword("select", {"\"select\""});
        std::vector<std::string> raw_fields;
        // A star leaves the field list empty, which run_ordered_query() takes as the whole record.
        if (peek().kind == Tok::Star) {
            next();
        } else if (is_keyword(peek(), "count")) {
            next();
            expect(Tok::LParen, "\"(\"");
            expect(Tok::Star, "\"*\"");
            expect(Tok::RParen, "\")\"");
            st.count = true;
        } else {
            raw_fields.push_back(expect(Tok::Ident, "<IDENTIFIER>").text);
            while (peek().kind == Tok::Comma) {
                next();
                if (peek().kind == Tok::Star) {
                    next();
                    continue;
                }
                raw_fields.push_back(expect(Tok::Ident, "<IDENTIFIER>").text);
            }
        }
        expect_keyword("from", {"\"from\"", "\",\""});
        const Token entity_token = expect(Tok::Ident, "<IDENTIFIER>");

        std::vector<QueryCondition> conditions;
        if (is_keyword(peek(), "where")) {
            next();
            do {
                QueryCondition cond;
                const Token field = expect(Tok::Ident, "<IDENTIFIER>");
                cond.path = split_path(field.text);
                const Token& op = peek();
                if (op.kind == Tok::Op) {
                    next();
                    // The last branch stands for both "!=" and "<>", the two operators left once
                    // the others are ruled out.
                    cond.op = op.text == "="    ? QueryOp::Eq
                              : op.text == "<"  ? QueryOp::Lt
                              : op.text == ">"  ? QueryOp::Gt
                              : op.text == "<=" ? QueryOp::Le
                              : op.text == ">=" ? QueryOp::Ge
                                                : QueryOp::Ne;
                    cond.values.push_back(value());
                } else if (is_keyword(op, "like")) {
                    next();
                    cond.op = QueryOp::Like;
                    const Token v = expect(Tok::String, "<STRING>");
                    cond.values.push_back({QueryValue::Type::String, v.text});
                } else if (is_keyword(op, "in")) {
                    next();
                    cond.op = QueryOp::In;
                    expect(Tok::LParen, "\"(\"");
                    // At least one value is required, so cond.values is never empty and
                    // condition_holds() may use front().
                    cond.values.push_back(value());
                    while (peek().kind == Tok::Comma) {
                        next();
                        cond.values.push_back(value());
                    }
                    expect(Tok::RParen, "\")\"");
                } else {
                    fail(op, {"\"=\"", "\"<\"", "\">\"", "\"<=\"", "\">=\"", "\"in\"", "\"like\""});
                }
                conditions.push_back(cond);
                // Conditions are joined by AND alone. On "or" the loop ends, and the leftover test
                // below reports the word.
                if (!is_keyword(peek(), "and")) break;
                next();
            } while (true);
        }
        std::vector<std::string> order_path;
        if (is_keyword(peek(), "orderby") || is_keyword(peek(), "order")) {
            // next() returns the token just consumed, so "orderby" is complete here while "order"
            // still needs its "by".
            if (is_keyword(next(), "order")) expect_keyword("by", {"\"by\""});
            order_path = split_path(expect(Tok::Ident, "<IDENTIFIER>").text);
            if (is_keyword(peek(), "asc")) {
                next();
            } else if (is_keyword(peek(), "desc")) {
                next();
                st.descending = true;
            }
        }
        if (is_keyword(peek(), "startposition")) {
            next();
            st.start_position = integer();
            // A position of 0 counts as 1, because query_page() subtracts 1 and converts to an
            // unsigned type.
            if (st.start_position < 1) st.start_position = 1;
        }
        if (is_keyword(peek(), "maxresults")) {
            next();
            st.max_results = integer();
        }
        // The hints depend on the clauses already seen: "<AND> ..." is offered after a where
        // clause without an order, "where" only if neither was given.
        if (peek().kind != Tok::End) {
            std::vector<std::string> expected = {"<EOF>"};
            if (conditions.empty() && order_path.empty())
                expected.push_back("\"where\" ...");
            else if (!conditions.empty() && order_path.empty())
                expected.push_back("<AND> ...");
            expected.insert(expected.end(),
                            {"\"maxresults\" ...", "\"order\" ...", "\"orderby\" ...", "\"startposition\" ..."});
            fail(peek(), expected);
        }

        // Validation, after the whole statement has parsed.
        st.entity = entity_by_name(entity_token.text);
        if (!st.entity)
            throw validation_fault("4001", "Invalid query", "invalid context declaration: " + entity_token.text);
        for (const auto& f : raw_fields) {
            auto path = split_path(f);
            canonical(*st.entity, path, false);
            // Only the first segment is kept, because project() copies whole top-level members:
            // selecting "MetaData.CreateTime" returns all of MetaData.
            st.fields.push_back(path.front());
        }
        for (auto& cond : conditions)
            canonical(*st.entity, cond.path, true);
        st.where = conditions;
        if (!order_path.empty()) {
            canonical(*st.entity, order_path, true);
            st.order_by = order_path;
        }
        // Applies to count queries as well. "maxresults 0" is an error and not an empty page.
        if (st.max_results < 1 || st.max_results > 1000)
            throw invalid_query("MAXRESULTS value " + std::to_string(st.max_results) +
                                " is out of range; it must be from 1 to 1000");
        return st;
    }

private:
    static std::vector<std::string> split_path(const std::string& text) { return wexlib::split(text, '.'); }

    // Replaces the first segment by its canonical spelling, in place, and refuses what the entity
    // does not know. Deeper segments are checked for being empty only; one that does not exist
    // makes value_at() find nothing.
    static void canonical(const EntityInfo& entity, std::vector<std::string>& path, bool filter) {
        std::string written;
        for (const auto& p : path)
            written += (written.empty() ? "" : ".") + p;
        const std::string field = known_field(entity, path.front());
        if (field.empty() || std::any_of(path.begin(), path.end(), [](const std::string& p) { return p.empty(); }))
            throw invalid_query("Property " + written + " not found for Entity " + entity.name);
        path.front() = field;
        // Applies to where and order, not to the select list. "CustomerRef.name" is refused, while
        // "CustomerRef" and "CustomerRef.value" pass and compare the id.
        if (filter && (not_queryable(entity, field) || (path.size() > 1 && iequals(path.back(), "name"))))
            throw invalid_query("property '" + written + "' is not queryable");
    }

    // Keywords are ordinary Ident tokens recognised by position, so a property that shares a
    // keyword's spelling still works where an identifier is expected.
    static bool is_keyword(const Token& t, const char* word) { return t.kind == Tok::Ident && iequals(t.text, word); }

    // Raises a lexical error only when parsing reaches it, so a grammar error further left wins.
    const Token& peek() const {
        if (tokens_[pos_].kind == Tok::Error) throw parse_fault(tokens_[pos_].text);
        return tokens_[pos_];
    }
    // Returns the current token and steps on, but stays on the last one, so the index cannot run
    // past the list. It does not test for Error; callers peek() first.
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    // For "select * form Invoice" the message names an <IDENTIFIER>, the image form and column 10.
    // Since it never returns, value() needs no return after calling it.
    [[noreturn]] void fail(const Token& t, const std::vector<std::string>& expected) {
        std::string detail;
        if (t.kind == Tok::End) {
            detail = "Encountered \"<EOF>\" at line 1, column " + std::to_string(t.column) + ".";
        } else {
            const std::string kind = t.kind == Tok::Ident    ? "<IDENTIFIER> "
                                     : t.kind == Tok::String ? "<STRING> "
                                     : t.kind == Tok::Number ? "<INTEGER> "
                                                             : "";
            detail =
                "Encountered \" " + kind + "\"" + t.image + " \"\" at line 1, column " + std::to_string(t.column) + ".";
        }
        detail += "\nWas expecting one of:\n";
        for (const auto& e : expected)
            detail += "    " + e + " \n";
        detail += "    ";
        throw parse_fault(detail);
    }

    const Token& expect(Tok kind, const char* what) {
        if (peek().kind != kind) fail(peek(), {what});
        return next();
    }

    void expect_keyword(const char* word, const std::vector<std::string>& expected) {
        if (!is_keyword(peek(), word)) fail(peek(), expected);
        next();
    }

    QueryValue value() {
        const Token& t = peek();
        if (t.kind == Tok::String) {
            next();
            return {QueryValue::Type::String, t.text};
        }
        if (t.kind == Tok::Number) {
            next();
            return {QueryValue::Type::Number, t.text};
        }
        if (is_keyword(t, "true") || is_keyword(t, "false")) {
            next();
            return {QueryValue::Type::Bool, lower(t.text)};
        }
        // The date is fixed while parsing, so all records of a run are compared with the same day.
        if (is_keyword(t, "current_date")) {
            next();
            return {QueryValue::Type::CurrentDate, today()};
        }
        fail(t, {"<STRING>", "<INTEGER>", "\"true\"", "\"false\"", "\"current_date\""});
    }

    long integer() {
        const Token& t = peek();
        // Nine digits at most: 999999999 fits a 32-bit long, so stol cannot overflow. A longer
        // number is reported as a syntax error.
        if (t.kind != Tok::Number || t.text.find('.') != std::string::npos || t.text.size() > 9) fail(t, {"<INTEGER>"});
        next();
        return std::stol(t.text);
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

// Tries the exact key first and scans only if that fails, so the exact spelling wins when keys
// differ in case alone.
const Json* member_ci(const Json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it != object.end()) return &*it;
    for (auto i = object.begin(); i != object.end(); ++i)
        if (iequals(i.key(), name)) return &i.value();
    return nullptr;
}

// The record's value at a path; a reference ({"value": ...}) stands for its id.
const Json* value_at(const Json& record, const std::vector<std::string>& path) {
    const Json* v = &record;
    for (const auto& segment : path) {
        v = member_ci(*v, segment);
        if (!v) return nullptr;
    }
    if (v->is_object() && v->contains("value")) v = &(*v)["value"];
    return v->is_null() ? nullptr : v;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Digit strings compare as numbers, so "9" comes before "10". They are limited to 15 digits, which
// a double holds exactly; longer ones compare as text.
int compare_text(const std::string& a, const std::string& b) {
    if (all_digits(a) && all_digits(b) && a.size() < 16 && b.size() < 16) return sign(std::stod(a) - std::stod(b));
    std::int64_t ta = 0, tb = 0;
    // Two strings of ten characters, such as plain dates, skip timestamp parsing: 2024-01-31 and
    // 2024-02-01 already sort correctly as text. A date against a full timestamp is parsed.
    const bool bare = a.size() == 10 && b.size() == 10;
    if (!bare && parse_timestamp(a, ta) && parse_timestamp(b, tb)) return ta < tb ? -1 : ta > tb ? 1 : 0;
    const std::string la = lower(a), lb = lower(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Compares a record value with a literal; nullopt when they cannot be compared.
std::optional<int> compare(const Json& v, const QueryValue& lit) {
    // A quoted 'true' is accepted as well. False counts as 0 and true as 1, so true against false
    // gives 1.
    if (v.is_boolean()) {
        const std::string t = lower(lit.text);
        if (t != "true" && t != "false") return std::nullopt;
        return static_cast<int>(v.get<bool>()) - static_cast<int>(t == "true");
    }
    if (v.is_number()) {
        char* end = nullptr;
        const double d = std::strtod(lit.text.c_str(), &end);
        // The whole literal must be a number: '12' works even in quotes, '12x' does not. The empty
        // text needs its own test, as strtod stops at its end too.
        if (lit.text.empty() || *end != '\0') return std::nullopt;
        // A difference that cents() turns into 0 counts as equal, so rounding noise in a stored
        // amount does not defeat "=".
        return sign(cents(v.get<double>() - d) == 0 ? 0 : v.get<double>() - d);
    }
    if (v.is_string()) {
        if (lit.type == QueryValue::Type::Bool) return std::nullopt;
        return compare_text(v.get<std::string>(), lit.text);
    }
    return std::nullopt;
}

// Remembers only the latest % and, on a mismatch, lets it swallow one more character. For "abab"
// and "%ab", the % first takes nothing and "ab" matches too early; it then grows to "a" and "ab",
// after which the rest fits. An underscore is an ordinary character.
bool like(const std::string& text, const std::string& pattern) {
    // Classic wildcard match with % only, case-insensitive.
    const std::string t = lower(text), p = lower(pattern);
    std::size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '%') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // A % left at the end matches the empty rest, so "ab%" accepts "ab".
    while (pi < p.size() && p[pi] == '%')
        ++pi;
    return pi == p.size();
}

// A missing or null property fails each operator, "!=" included. The same goes for values that
// cannot be compared, such as a text against true.
bool condition_holds(const Json& record, const QueryCondition& cond) {
    const Json* v = value_at(record, cond.path);
    if (!v) return false;
    if (cond.op == QueryOp::Like) {
        if (!v->is_string() && !v->is_number()) return false;
        // Numbers are matched by their JSON text, so 100.5 is like '100%'.
        return like(v->is_string() ? v->get<std::string>() : v->dump(), cond.values.front().text);
    }
    if (cond.op == QueryOp::In) {
        return std::any_of(cond.values.begin(), cond.values.end(), [&](const QueryValue& lit) {
            const auto c = compare(*v, lit);
            return c && *c == 0;
        });
    }
    const auto c = compare(*v, cond.values.front());
    if (!c) return false;
    switch (cond.op) {
    case QueryOp::Eq:
        return *c == 0;
    case QueryOp::Ne:
        return *c != 0;
    case QueryOp::Lt:
        return *c < 0;
    case QueryOp::Le:
        return *c <= 0;
    case QueryOp::Gt:
        return *c > 0;
    case QueryOp::Ge:
        return *c >= 0;
    // Like and In have returned above and do not get here.
    default:
        return false;
    }
}

// Order of two record values: missing first, then numbers, texts, booleans.
int order_compare(const Json* a, const Json* b) {
    // Two missing values are equal; a single missing one gives -1 or 1 and sorts first.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    if (a->is_number() && b->is_number()) return sign(a->get<double>() - b->get<double>());
    if (a->is_string() && b->is_string()) return compare_text(a->get<std::string>(), b->get<std::string>());
    if (a->is_boolean() && b->is_boolean()) return static_cast<int>(a->get<bool>()) - static_cast<int>(b->get<bool>());
    // Values of different types are compared by their JSON text, which still gives a definite
    // order.
    return compare_text(a->dump(), b->dump());
}

// Matches keys exactly, which works because the parser stored canonical names.
Json project(const QueryStatement& st, const Json& record) {
    Json out = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it)
        if (std::find(st.fields.begin(), st.fields.end(), it.key()) != st.fields.end()) out[it.key()] = it.value();
    if (st.entity->kind == EntityKind::Transaction && known_field(*st.entity, "Line") == "Line")
        out["Line"] = Json::array();
    // These identify a record and come back whether selected or not; sparse marks the result as
    // incomplete.
    for (const char* key : {"domain", "Id", "SyncToken", "MetaData"})
        if (record.contains(key)) out[key] = record[key];
    out["sparse"] = true;
    return out;
}

} // namespace

// The statement returned has a non-null entity and a page size from 1 to 1000; anything else has
// thrown.
QueryStatement parse_query(const std::string& text) { return Parser(text).parse(); }

// Name lists hide inactive records unless the query mentions Active itself: "where Active in
// (true, false)" returns both sorts. A record without the flag counts as active.
bool query_matches(const QueryStatement& st, const Json& record) {
    bool mentions_active = false;
    for (const auto& cond : st.where) {
        if (cond.path.front() == "Active") mentions_active = true;
        if (!condition_holds(record, cond)) return false;
    }
    if (is_name_list(*st.entity) && !mentions_active && record.value("Active", true) == false) return false;
    return true;
}

Json run_query(const QueryStatement& st, const std::vector<const Json*>& records) {
    return run_ordered_query(st, order_records(st, records));
}

// Takes the list by value and refills it with the result. The keys point into the records, so
// nothing is copied from them.
std::vector<const Json*> order_records(const QueryStatement& st, std::vector<const Json*> records) {
    if (st.order_by.empty()) return records;
    // Each record's key is looked up once, not at every comparison.
    std::vector<std::pair<const Json*, const Json*>> keyed;
    keyed.reserve(records.size());
    for (const Json* r : records)
        keyed.emplace_back(value_at(*r, st.order_by), r);
    // Records with equal keys keep their incoming order. Descending turns the comparison round
    // instead of reversing the list, so this holds there too, and missing values come last.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int c = order_compare(a.first, b.first);
        return st.descending ? c > 0 : c < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        records[i] = keyed[i].second;
    return records;
}

// Expects records already sorted by order_records(); it does not look at order_by.
Json run_ordered_query(const QueryStatement& st, const std::vector<const Json*>& ordered) {
    Json response = Json::object();
    // The count covers every match and ignores start position and page size.
    if (st.count) {
        std::size_t count = 0;
        for (const Json* r : ordered)
            count += query_matches(st, *r) ? 1 : 0;
        response["totalCount"] = count;
        return response;
    }
    const std::vector<const Json*> records = query_page(st, ordered);
    // Without a match, or past the last one, the response is an empty object with no entity array.
    if (records.empty()) return response;
    Json page = Json::array();
    for (const Json* r : records)
        page.push_back(st.fields.empty() ? *r : project(st, *r));
    response[st.entity->name] = std::move(page);
    response["startPosition"] = st.start_position;
    // This is the number of records returned, not the limit asked for.
    response["maxResults"] = records.size();
    return response;
}

// The start position counts matches, not records. With start 3 and limit 2, first is 2: two
// matches are skipped, the third and fourth are returned, and the scan stops there.
std::vector<const Json*> query_page(const QueryStatement& st, const std::vector<const Json*>& ordered) {
    const std::size_t first = static_cast<std::size_t>(st.start_position - 1);
    const std::size_t max = static_cast<std::size_t>(st.max_results);
    // Without a WHERE every record of a transaction kind matches (name lists hide their
    // inactive records): the page starts at its position.
    const bool all_match = st.where.empty() && !is_name_list(*st.entity);
    // The minimum covers a start beyond the end, where the loop then does not run. skipped starts
    // at the same value, so after a jump no further record is passed over.
    std::size_t i = all_match ? std::min(first, ordered.size()) : 0;
    std::size_t skipped = i;
    std::vector<const Json*> page;
    for (; i < ordered.size() && page.size() < max; ++i) {
        if (!all_match && !query_matches(st, *ordered[i])) continue;
        if (skipped < first) {
            ++skipped;
            continue;
        }
        page.push_back(ordered[i]);
    }
    return page;
}

} // namespace sandbox
