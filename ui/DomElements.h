// Small questions about the page's elements that the dialog's event handling asks.
#pragma once

#include <mshtml.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace Selvarine::UI {

// Element id of an HTML element, when it has a readable one.
std::optional<std::u16string> element_id(IHTMLElement* element);

// The element itself or its nearest ancestor that matches, or null (with a reference).
template <typename Match>
IHTMLElement* self_or_ancestor(IHTMLElement* element, Match matches) {
    IHTMLElement* current = element;
    if (current) current->AddRef();
    while (current && !matches(current)) {
        IHTMLElement* parent = nullptr;
        current->get_parentElement(&parent);
        current->Release();
        current = parent;
    }
    return current;
}

// The element or the nearest ancestor whose id is one of `ids`.
IHTMLElement* bound_element(IHTMLElement* element, std::initializer_list<const char16_t*> ids);

bool inside_anchor(IHTMLElement* element);

}  // namespace Selvarine::UI
