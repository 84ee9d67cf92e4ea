#include "ui/DomElements.h"

#include <oleauto.h>

namespace Selvarine::UI {

std::optional<std::u16string> element_id(IHTMLElement* element) {
    if (!element) return std::nullopt;
    BSTR id = nullptr;
    if (FAILED(element->get_id(&id))) return std::nullopt;
    std::u16string text = id ? std::u16string(reinterpret_cast<const char16_t*>(id)) : std::u16string();
    SysFreeString(id);
    return text;
}

IHTMLElement* bound_element(IHTMLElement* element, std::initializer_list<const char16_t*> ids) {
    return self_or_ancestor(element, [&](IHTMLElement* candidate) {
        const auto id = element_id(candidate);
        for (const char16_t* wanted : ids)
            if (id && *id == wanted) return true;
        return false;
    });
}

bool inside_anchor(IHTMLElement* element) {
    IHTMLElement* anchor = self_or_ancestor(element, [](IHTMLElement* candidate) {
        BSTR tag = nullptr;
        const bool is_anchor = SUCCEEDED(candidate->get_tagName(&tag)) && tag && _wcsicmp(tag, L"a") == 0;
        SysFreeString(tag);
        return is_anchor;
    });
    if (anchor) anchor->Release();
    return anchor != nullptr;
}

}  // namespace Selvarine::UI
