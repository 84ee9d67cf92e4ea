/*
 * Formats log prefixes and printf-style trace lines in buffers of fixed size, cutting trace lines
 * that do not fit.
 */
#include "base/LogFormat.h"

#include <cstdio>

namespace Selvarine::Assistant {

std::string log_line_prefix(unsigned long process_id, const LogTime& t) {
    char buffer[96];
    // The literal 000 fills milliseconds up to six decimals: 5 ms prints as ".005000".
    std::snprintf(buffer, sizeof(buffer), "(%lu) %04d/%02d/%02d %02d:%02d:%02d.%03d000: ", process_id, t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

std::string format_trace_line(std::size_t buffer_size, const char* format, std::va_list arguments) {
    if (buffer_size == 0) return {};
    std::string buffer(buffer_size, '\0');
    const int length = std::vsnprintf(buffer.data(), buffer_size, format, arguments);
    if (length < 0) return {};
    // vsnprintf returns the length the whole text needs, not what it wrote. With a buffer of 8 and
    // 10 characters of output, 7 are kept and the terminator is dropped.
    buffer.resize(static_cast<std::size_t>(length) < buffer_size ? static_cast<std::size_t>(length) : buffer_size - 1);
    return buffer;
}

std::string format_trace(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string line = format_trace_line(trace_buffer_size, format, arguments);
    va_end(arguments);
    return line;
}

}  // namespace Selvarine::Assistant
