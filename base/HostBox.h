// The texts and kinds of the host's own boxes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Selvarine::Assistant {

// A text of a host box: given as text, or as the id of a string of the
// program's string table (read in the language the UI-language rule picks).
struct HostText {
    std::u16string text;
    std::uint16_t resource_id = 0;

    HostText() = default;
    HostText(std::u16string value) : text(std::move(value)) {}
    HostText(const char16_t* value) : text(value) {}
    static HostText resource(std::uint16_t id) {
        HostText result;
        result.resource_id = id;
        return result;
    }
    bool is_resource() const { return resource_id != 0; }
};

// The icon of a box. Question exists only as a message box, shield only as a task dialog.
enum class BoxKind : int {
    none = 0,
    information = 1,
    warning = 2,
    question = 3,
    shield = 4,
    error = 5,
};

}  // namespace Selvarine::Assistant
