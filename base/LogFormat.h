// The line prefix of the log file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Selvarine::Assistant {

struct LogTime {
    int year, month, day, hour, minute, second, millisecond;
};

// "(pid) yyyy/mm/dd hh:mm:ss.mmm000: "
std::string log_line_prefix(unsigned long process_id, const LogTime& time);

// One trace line formatted with the printf conventions into a buffer of
// `buffer_size` bytes: longer output is cut to buffer_size - 1 characters.
constexpr std::size_t trace_buffer_size = 3072;
std::string format_trace_line(std::size_t buffer_size, const char* format, std::va_list arguments);
std::string format_trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Selvarine::Assistant
