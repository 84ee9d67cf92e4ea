// Small questions about the page's elements that the dialog's event handling asks.
#pragma once

#include "base/win/ComTypes.h"

#include <mshtml.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace Selvarine::UI {

// Element id of an HTML element, when it has a readable one.
std::optional<std::u16string> element_id(IHTMLElement* element);

// The element itself or its nearest ancestor that matches, or null.
template <typename Match>
ComPtr<IHTMLElement> self_or_ancestor(IHTMLElement* element, Match matches) {
    ComPtr<IHTMLElement> current(element);
    while (current && !matches(current.Get())) {
        ComPtr<IHTMLElement> parent;
        if (FAILED(current->get_parentElement(parent.GetAddressOf()))) parent.Reset();
        current = std::move(parent);
    }
    return current;
}

// The element or the nearest ancestor whose id is one of `ids`.
ComPtr<IHTMLElement> bound_element(IHTMLElement* element, std::initializer_list<const char16_t*> ids);

bool inside_anchor(IHTMLElement* element);

}  // namespace Selvarine::UI
