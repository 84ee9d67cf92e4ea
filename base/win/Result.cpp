#include "base/win/Result.h"

#include "base/win/Logging.h"

#include <atomic>

namespace Selvarine {
namespace {

void to_debugger(const char* file, int line, const char* expression, HRESULT result) {
    Assistant::debug_printf("%s(%d): %s failed (0x%08lx)", file ? file : "?", line, expression ? expression : "?",
                            static_cast<unsigned long>(result));
}

std::atomic<FailureReporter> g_reporter{&to_debugger};

}  // namespace

FailureReporter set_failure_reporter(FailureReporter reporter) noexcept {
    return g_reporter.exchange(reporter ? reporter : &to_debugger);
}

bool failure_worth_reporting(HRESULT result) noexcept {
    return FAILED(result) && result != E_NOINTERFACE && result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
           result != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

void report_failure(const char* file, int line, const char* expression, HRESULT result) noexcept {
    if (!failure_worth_reporting(result)) return;
    const DWORD error = GetLastError();
    try {
        g_reporter.load()(file, line, expression, result);
    } catch (...) {
        // A report that cannot be made (no memory for its line) is dropped.
    }
    SetLastError(error);
}

}  // namespace Selvarine
