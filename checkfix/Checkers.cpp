/*
 * Pairs checker names with the classes that serve them and offers them to the registrar.
 * register_checkfix_checkers passes on only a function; when that function runs, it builds one
 * checker per table line and hands it over under its name.
 */
#include "checkfix/BrowserSettings.h"
#include "checkfix/CheckFix.h"
#include "checkfix/CheckFixCFCA.h"
#include "checkfix/CheckFixCOM.h"
#include "checkfix/CheckFixHost.h"
#include "checkfix/CheckFixRegistry.h"

#include <memory>

namespace Selvarine::Assistant {
namespace {

template <class Checker>
std::unique_ptr<ICheckFix> make_checker() {
    // Gives the classes one common function signature, which lets the table hold a plain pointer
    // for each.
    return std::make_unique<Checker>();
}

struct CheckerLine {
    const char* name;
    std::unique_ptr<ICheckFix> (*make)();
};

// One line per checker of this folder; the network's checkers register from
// their own folder.
const CheckerLine checker_lines[] = {
    {"registry", &make_checker<CheckFixRegistry>},
    {"clsid", &make_checker<CheckFixCOM>},
    {"trust", &make_checker<CheckFixTrust>},
    {"compatibility", &make_checker<CheckFixCompatibilityView>},
    {"iehomepage", &make_checker<CheckFixIEHomepage>},
    {"host", &make_checker<CheckFixHost>},
    {"cfca", &make_checker<CheckFixCFCA>},
};

}  // namespace

void add_checkfix_checkers(CheckerRegistrar& registrar) {
    for (const CheckerLine& line : checker_lines) registrar.add(line.name, line.make());
}

void register_checkfix_checkers() { add_checker_source(&add_checkfix_checkers); }

}  // namespace Selvarine::Assistant
