#include "base/LogFormat.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(LogFormat, PrefixHasProcessDateTimeAndMillisecondsWithThreeZeros) {
    EXPECT_EQ(log_line_prefix(4242, {2024, 3, 5, 9, 7, 2, 45}), "(4242) 2024/03/05 09:07:02.045000: ");
    EXPECT_EQ(log_line_prefix(1, {1999, 12, 31, 23, 59, 59, 999}), "(1) 1999/12/31 23:59:59.999000: ");
}

TEST(LogFormat, TraceLineIsCutToItsBuffer) {
    const std::string long_text(5000, 'x');
    const std::string line = format_trace("start %s end %d", long_text.c_str(), 7);
    EXPECT_EQ(line.size(), trace_buffer_size - 1);
    EXPECT_EQ(line.substr(0, 7), "start x");
    EXPECT_EQ(format_trace("WinHttpOpen error %lu", 12007ul), "WinHttpOpen error 12007");
    EXPECT_EQ(format_trace("%s", ""), "");
}
