#include "base/win/VariantConvert.h"

#include "base/Text.h"

#include <oleauto.h>

namespace Selvarine::Assistant {

DispatchObject::DispatchObject(IDispatch* dispatch) : m_dispatch(dispatch) {}

DispatchObject::~DispatchObject() = default;

ScriptValue script_value_from_variant(const VARIANT& variant) {
    const VARIANT* v = &variant;
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
    switch (v->vt) {
    case VT_EMPTY:
        return {};
    case VT_BSTR:
        return ScriptValue::from_string(
            v->bstrVal ? std::u16string(as_u16(std::wstring_view(v->bstrVal, SysStringLen(v->bstrVal))))
                       : std::u16string());
    case VT_I4:
        return ScriptValue::from_i4(v->lVal);
    case VT_BOOL:
        return ScriptValue::from_bool_bits(v->boolVal);
    case VT_UI4:
        return ScriptValue::from_ui4(v->ulVal);
    case VT_INT:
        return ScriptValue::from_int(v->intVal);
    case VT_DISPATCH:
        return ScriptValue::from_object(std::make_shared<DispatchObject>(v->pdispVal));
    case VT_R8:
        return ScriptValue::from_other(VT_R8, v->dblVal);
    case VT_R4:
        return ScriptValue::from_other(VT_R4, v->fltVal);
    default:
        return ScriptValue::from_other(v->vt);
    }
}

void script_value_to_variant(const ScriptValue& value, VARIANT* variant) {
    // Releases the string or object held before, which is why the VARIANT must be initialised:
    // VariantClear acts on whatever tag it finds.
    VariantClear(variant);
    switch (value.type()) {
    case ScriptType::empty:
        variant->vt = VT_EMPTY;
        break;
    case ScriptType::string:
        variant->vt = VT_BSTR;
        variant->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.text().data()),
                                             static_cast<UINT>(value.text().size()));
        break;
    case ScriptType::i4:
        variant->vt = VT_I4;
        variant->lVal = value.i4();
        break;
    case ScriptType::boolean:
        variant->vt = VT_BOOL;
        variant->boolVal = value.bool_bits();
        break;
    case ScriptType::ui4:
        variant->vt = VT_UI4;
        variant->ulVal = value.ui4();
        break;
    case ScriptType::int_:
        variant->vt = VT_INT;
        variant->intVal = value.i4();
        break;
    case ScriptType::object: {
        auto dispatch = std::dynamic_pointer_cast<DispatchObject>(value.object());
        variant->vt = VT_DISPATCH;
        variant->pdispVal = dispatch ? dispatch->get() : nullptr;
        // The VARIANT owns a reference of its own, which a later VariantClear releases, so the one
        // held by the DispatchObject stays untouched.
        if (variant->pdispVal) variant->pdispVal->AddRef();
        break;
    }
    case ScriptType::other:
        // Of the "other" kinds, a double alone is written back with its number.
        if (value.other_type_tag() == VT_R8) {
            variant->vt = VT_R8;
            variant->dblVal = value.other_number();
        } else {
            variant->vt = VT_EMPTY;
        }
        break;
    }
}

}  // namespace Selvarine::Assistant
