// Configuration entries written in a test: a text and its attributes.
#pragma once

#include "config/ConfigDocument.h"

#include <string>
#include <utility>
#include <vector>

namespace Selvarine::Testing {

inline Assistant::ConfigEntry entry(const std::string& text,
                                    std::vector<std::pair<std::string, std::string>> attributes = {}) {
    Assistant::ConfigEntry e;
    e.text = text;
    for (const auto& [name, value] : attributes) e.attributes.set(name, value);
    return e;
}

}  // namespace Selvarine::Testing
