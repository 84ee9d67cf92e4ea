// The checker factory: check type name (exact, lower case) to one shared
// instance of its class. Subsystems offer their checkers through a source, a
// registration function that the composition root adds; the factory runs its
// sources on the first lookup, under a lock, so that the queue worker, the UI
// thread and the self-update thread never build an instance twice. Instances
// live until the process ends (or a later registration replaces them).
#pragma once

#include "engine/ICheckFix.h"

#include <memory>
#include <string>
#include <string_view>

namespace Selvarine::Assistant {

// What a source is given to register its checkers with.
class CheckerRegistrar {
public:
    virtual ~CheckerRegistrar() = default;
    // A second registration of a name replaces (and destroys) the earlier instance.
    virtual void add(const std::string& name, std::unique_ptr<ICheckFix> checker) = 0;
};

using CheckerSource = void (*)(CheckerRegistrar& registrar);

// Adds a source; the same source twice counts once. A source added after the
// first lookup runs on the next one.
void add_checker_source(CheckerSource source);

// The shared instance for the type name, or null when no checker has that name.
std::shared_ptr<ICheckFix> get_checker(std::string_view type);

// Registers one instance directly; replaces (and destroys, once no caller
// holds it) an earlier instance of that name. A null checker removes the name.
void register_checker(const std::string& name, std::unique_ptr<ICheckFix> checker);

// Forgets every instance and source (for tests).
void reset_checker_factory();

}  // namespace Selvarine::Assistant
