// A checker for tests: answers from tables by entry text and records every
// operation it is asked for, in order.
#pragma once

#include "engine/ICheckFix.h"

#include <map>
#include <string>
#include <vector>

namespace Selvarine::Testing {

class CountingChecker : public Assistant::ICheckFix {
public:
    explicit CountingChecker(std::vector<std::string>* log = nullptr, int* destroyed = nullptr)
        : m_log(log ? log : &m_own_log), m_destroyed(destroyed) {}
    ~CountingChecker() override {
        if (m_destroyed) ++*m_destroyed;
    }

    std::int32_t BeginCheck() override { return note("BeginCheck", begin_check); }
    std::int32_t Check(Assistant::ConfigEntry& entry) override {
        return note("Check " + entry.text, answer(check_results, entry.text));
    }
    std::int32_t EndCheck() override { return note("EndCheck", end_check); }
    std::int32_t BeginFix() override { return note("BeginFix", begin_fix); }
    std::int32_t Fix(Assistant::ConfigEntry& entry) override {
        const std::int32_t result = answer(fix_results, entry.text);
        // A successful fix makes the next check conform.
        if (result == Assistant::CHECK_OK && fixed_checks_pass) check_results[entry.text] = Assistant::CHECK_OK;
        return note("Fix " + entry.text, result);
    }
    std::int32_t EndFix() override { return note("EndFix", end_fix); }

    const std::vector<std::string>& log() const { return *m_log; }

    std::map<std::string, std::int32_t> check_results;  // by entry text; CHECK_OK when absent
    std::map<std::string, std::int32_t> fix_results;    // by entry text; CHECK_OK when absent
    std::int32_t begin_check = Assistant::CHECK_OK, end_check = Assistant::CHECK_OK;
    std::int32_t begin_fix = Assistant::CHECK_OK, end_fix = Assistant::CHECK_OK;
    bool fixed_checks_pass = true;

private:
    static std::int32_t answer(const std::map<std::string, std::int32_t>& table, const std::string& text) {
        auto found = table.find(text);
        return found == table.end() ? Assistant::CHECK_OK : found->second;
    }
    std::int32_t note(const std::string& what, std::int32_t result) {
        m_log->push_back(what);
        return result;
    }

    std::vector<std::string> m_own_log;
    std::vector<std::string>* m_log;
    int* m_destroyed;
};

}  // namespace Selvarine::Testing
