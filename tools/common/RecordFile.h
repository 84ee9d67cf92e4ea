// Appends one line to a record file that several stand-in processes may
// write at the same moment (retrying while another holds it).
#pragma once

#include <string>

namespace Selvarine::Tools {

bool append_record_line(const std::wstring& path, const std::string& line);

}  // namespace Selvarine::Tools
