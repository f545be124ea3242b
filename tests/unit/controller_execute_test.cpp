// The failure mapping of BaseController::execute, and the SELECT statement of select.

#include "controllers/base.hpp"
#include "controllers/select.hpp"
#include "models.hpp"
#include "views.hpp"

#include "intuit/oauth.hpp"
#include "qbo/errors.hpp"
#include "wexlib/service_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A controller whose work is to raise one failure.
class Raising : public controllers::BaseController {
public:
    // The statement is stored here because process throws before it could set one; the query
    // validation case expects to find this text in its message.
    Raising(Model& model, VarmoConsoleView& view, std::function<void()> raise, std::optional<std::string> statement)
        : BaseController(model, view), raise_(std::move(raise)) {
        last_statement = std::move(statement);
    }
    // Returning success is reached only when raise_ does not throw, and then the case fails on its
    // code, since no case expects success.
    int process() override {
        raise_();
        return model.EXIT_SUCCESS;
    }

private:
    std::function<void()> raise_;
};

// One failure and what execute must make of it. with_id decides whether the view gets an id
// argument, which changes the message for an object not found. An empty statement leaves
// last_statement without a value. message omits the "Aborting because:" line that the check adds.
struct Case {
    const char* name;
    std::function<void()> raise;
    bool with_id;
    std::optional<std::string> statement;
    std::string message;
    int code;
};

TEST(ControllerExecute, EachFailureKindHasItsMessageAndCode) {
    const std::string sql = "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 25";
    // The same OAuthError gives different advice depending on whether it arrives bare or wrapped
    // in a RefreshException, though the code is 302 both ways. Status 400 gets a message without a
    // number, while other statuses are named in the text, such as 401 or 503. The last case is a
    // plain runtime_error, which falls to code 1 with its own text.
    const Case cases[] = {
        {"identity service refuses with 400",
         [] { throw intuit::OAuthError(400, "invalid_grant"); },
         true,
         {},
         "Intuit connect failed, please run 'varmo company refresh'",
         302},
        {"identity service refuses with another status",
         [] { throw intuit::OAuthError(401, "invalid_client"); },
         true,
         {},
         "Intuit connect failed with HTTP status 401, please run 'varmo company refresh'",
         302},
        {"refresh refused",
         [] { throw RefreshException(intuit::OAuthError(400, "invalid_grant")); },
         true,
         {},
         "Refresh failed, please run 'varmo company connect",
         302},
        {"refresh unavailable",
         [] { throw RefreshException(intuit::OAuthError(503, "unavailable")); },
         true,
         {},
         "Refresh failed with HTTP status 503; the identity service may be unavailable for a moment, please try again",
         302},
        {"API authorization",
         [] { throw qbo::AuthorizationError("AuthenticationFailed", 401, "3200"); },
         true,
         {},
         "QuickBooks connect failed",
         302},
        {"not found with an id",
         [] { throw qbo::ObjectNotFoundError("Object Not Found", 400, "610"); },
         true,
         {},
         "Object with id  58x not found",
         201},
        {"not found without an id",
         [] { throw qbo::ObjectNotFoundError("Object Not Found: gone", 400, "610"); },
         false,
         {},
         "Object Not Found: gone",
         201},
        {"service failure",
         [] { throw qbo::ServiceFailure("Stale Object Error", 400, "5010"); },
         true,
         {},
         "Stale Object Error",
         303},
        {"query validation", [] { throw qbo::ValidationError("Error parsing query", 400, "4000"); }, false, sql,
         "Query validation failed: " + sql, 304},
        {"missing key", [] { throw wexlib::KeyError("status"); }, true, {}, "Key error: 'status'", 201},
        {"no answer",
         [] { throw wexlib::NetworkError("Could not connect to 127.0.0.1:9"); },
         true,
         {},
         "Could not connect to 127.0.0.1:9",
         303},
        {"anything else", [] { throw std::runtime_error("boom"); }, true, {}, "boom", 1},
    };
    for (const Case& c : cases) {
        // A fresh model and view for each case, so no argument or state carries over; the id in
        // particular must be absent where with_id is false.
        Model model("varmo", "0.83");
        VarmoConsoleView view("varmo", "0.83", "c");
        view.args.set("entity", "invoice");
        // The id begins with a space and is shown as given: "Object with id " followed by " 58x"
        // yields the two spaces in the expected message.
        if (c.with_id) view.args.set("id", " 58x");
        Raising controller(model, view, c.raise, c.statement);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The failure has to come back as a return code. An exception leaving execute would end
        // the whole test and skip the remaining cases.
        const int code = controller.execute();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.name;
        // The whole of stderr is compared, so an extra line fails the case as well; stdout must
        // stay empty, which keeps failure text out of piped results.
        EXPECT_EQ(err, "Aborting because:\n" + c.message + "\n") << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
}

// Options for one SELECT and the text they must produce. An empty optional stands for an option
// that was not given.
struct StatementCase {
    std::optional<std::string> where, order;
    std::optional<long long> start, max;
    std::string expected;
};

TEST(SelectStatement, TemplateWithDefaultsAndOptions) {
    // The WHERE part sits between two fixed spaces, so leaving it out gives the double space after
    // invoice. The second case replaces all four parts at once: condition, order, start 26 and
    // maximum 10.
    const StatementCase cases[] = {
        {{}, {}, {}, {}, "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 25"},
        {"Balance > 0", "TxnDate DESC", 26, 10,
         "SELECT * FROM invoice WHERE Balance > 0 ORDER BY TxnDate DESC StartPosition 26 MaxResults 10"},
        // Empty texts and zeros leave the defaults; negatives are written as given.
        {"", "", 0, 0, "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 25"},
        {{}, {}, -5, -1, "SELECT * FROM invoice  ORDER BY Id StartPosition -5 MaxResults -1"},
        // The texts go in unchecked.
        {"Id = '1' ORDER BY Balance",
         {},
         {},
         {},
         "SELECT * FROM invoice WHERE Id = '1' ORDER BY Balance ORDER BY Id StartPosition 1 MaxResults 25"},
    };
    for (const StatementCase& c : cases) {
        Model model("varmo", "0.83");
        VarmoConsoleView view("varmo", "0.83", "c");
        view.args.set("entity", "invoice");
        // An option not given is still set, but to JSON null, which keeps it distinct from the
        // empty texts and zeros of the third case; both kinds must end in the same defaults.
        view.args.set("where", c.where ? Args::Json(*c.where) : Args::Json());
        view.args.set("order", c.order ? Args::Json(*c.order) : Args::Json());
        view.args.set("start", c.start ? Args::Json(*c.start) : Args::Json());
        view.args.set("max", c.max ? Args::Json(*c.max) : Args::Json());
        // Calls statement directly rather than execute, so only the building of the text is
        // tested.
        EXPECT_EQ(controllers::Select(model, view).statement(), c.expected);
    }
}

} // namespace
