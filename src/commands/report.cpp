#include "commands/report.hpp"

#include "controllers/base.hpp"
#include "models.hpp"

namespace commands {
namespace {

const std::string DATE_SHORTHANDS = "shorthands for date are: bom=beginning of current month, boy=beginning of current "
                                    "year, eom=end of current month, eoy=end of current year, today=today";

} // namespace

const std::vector<std::pair<std::string, std::string>>& Report::report_shorthands() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"bs", "BalanceSheet"},         {"pl", "ProfitAndLoss"},         {"pld", "ProfitAndLossDetail"},
        {"tb", "TrialBalance"},         {"cf", "CashFlow"},              {"iv", "InventoryValuation"},
        {"cs", "CustomerSales"},        {"is", "ItemSales"},             {"ds", "DepartmentSales"},
        {"cls", "ClassSales"},          {"ci", "CustomerIncome"},        {"cb", "CustomerBalance"},
        {"cbd", "CustomerBalanceDetail"}, {"ar", "AgedReceivables"},     {"ard", "AgedReceivableDetail"},
        {"vb", "VendorBalance"},        {"vbd", "VendorBalanceDetail"},  {"ap", "AgedPayables"},
        {"apd", "AgedPayableDetail"},   {"ve", "VendorExpenses"},        {"al", "AccountListDetail"},
        {"gl", "GeneralLedgerDetail"},  {"ts", "TaxSummary"}};
    return table;
}

void Report::parser_preconfigure() {
    BaseCommand::parser_preconfigure();
    help = "Run a report";
}

void Report::parser_postconfigure() {
    BaseCommand::parser_postconfigure();
    std::vector<std::string> choices;
    for (const auto& [shorthand, full] : report_shorthands()) {
        choices.push_back(shorthand);
        choices.push_back(full);
    }
    parser.add_positional("report_name", "Report to run", choices);
    parser.add_positional("start_date", "Start of report period in format yyyy-mm-dd; " + DATE_SHORTHANDS + "; defaults to boy",
                          {}, false);
    parser.add_positional("end_date", "End of report period in format yyyy-mm-dd; " + DATE_SHORTHANDS + "; defaults to eoy",
                          {}, false);
    parser.add_flag("--debug", "debug", "Print debug output of report_object structure instead of report");
}

int Report::execute(Model& model, VarmoConsoleView& view) { return BaseCommand::execute(model, view); }

} // namespace commands
