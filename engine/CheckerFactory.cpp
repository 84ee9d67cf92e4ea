#include "engine/CheckerFactory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace Selvarine::Assistant {
namespace {

using CheckerMap = std::map<std::string, std::shared_ptr<ICheckFix>>;

struct Factory {
    std::mutex lock;
    CheckerMap checkers;
    std::vector<CheckerSource> sources;
    std::size_t sources_run = 0;  // sources[0, sources_run) have registered their checkers
};

Factory& factory() {
    // Never destroyed: checkers may be looked up until the very end of the process.
    static Factory* instance = new Factory;
    return *instance;
}

// Registers into the map while the factory's lock is held; replaced instances
// are kept aside so that they are destroyed after the lock is released.
class LockedRegistrar : public CheckerRegistrar {
public:
    LockedRegistrar(CheckerMap& checkers, std::vector<std::shared_ptr<ICheckFix>>& replaced)
        : m_checkers(checkers), m_replaced(replaced) {}
    void add(const std::string& name, std::unique_ptr<ICheckFix> checker) override {
        auto found = m_checkers.find(name);
        if (found != m_checkers.end()) {
            m_replaced.push_back(std::move(found->second));
            m_checkers.erase(found);
        }
        if (checker) m_checkers.emplace(name, std::shared_ptr<ICheckFix>(std::move(checker)));
    }

private:
    CheckerMap& m_checkers;
    std::vector<std::shared_ptr<ICheckFix>>& m_replaced;
};

}  // namespace

void add_checker_source(CheckerSource source) {
    if (!source) return;
    Factory& f = factory();
    std::lock_guard<std::mutex> guard(f.lock);
    if (std::find(f.sources.begin(), f.sources.end(), source) == f.sources.end()) f.sources.push_back(source);
}

std::shared_ptr<ICheckFix> get_checker(std::string_view type) {
    Factory& f = factory();
    std::vector<std::shared_ptr<ICheckFix>> replaced;
    std::shared_ptr<ICheckFix> checker;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        LockedRegistrar registrar(f.checkers, replaced);
        while (f.sources_run < f.sources.size()) f.sources[f.sources_run++](registrar);
        auto found = f.checkers.find(std::string(type));
        if (found != f.checkers.end()) checker = found->second;
    }
    return checker;
}

void register_checker(const std::string& name, std::unique_ptr<ICheckFix> checker) {
    Factory& f = factory();
    std::vector<std::shared_ptr<ICheckFix>> replaced;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        LockedRegistrar registrar(f.checkers, replaced);
        // Pending sources first, so that this registration is the later one.
        while (f.sources_run < f.sources.size()) f.sources[f.sources_run++](registrar);
        registrar.add(name, std::move(checker));
    }
}

void reset_checker_factory() {
    Factory& f = factory();
    CheckerMap old;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        old.swap(f.checkers);
        f.sources.clear();
        f.sources_run = 0;
    }
}

}  // namespace Selvarine::Assistant
