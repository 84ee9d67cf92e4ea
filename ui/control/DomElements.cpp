#include "ui/control/DomElements.h"

#include <cwchar>

namespace Selvarine::UI {

std::optional<std::u16string> element_id(IHTMLElement* element) {
    if (!element) return std::nullopt;
    Bstr id;
    if (FAILED(element->get_id(id.put()))) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(id.get() ? id.get() : L""));
}

ComPtr<IHTMLElement> bound_element(IHTMLElement* element, std::initializer_list<const char16_t*> ids) {
    return self_or_ancestor(element, [&](IHTMLElement* candidate) {
        const auto id = element_id(candidate);
        for (const char16_t* wanted : ids)
            if (id && *id == wanted) return true;
        return false;
    });
}

bool inside_anchor(IHTMLElement* element) {
    const ComPtr<IHTMLElement> anchor = self_or_ancestor(element, [](IHTMLElement* candidate) {
        Bstr tag;
        return SUCCEEDED(candidate->get_tagName(tag.put())) && tag && _wcsicmp(tag.get(), L"a") == 0;
    });
    return anchor != nullptr;
}

}  // namespace Selvarine::UI
