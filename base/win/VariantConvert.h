// Script values <-> automation VARIANTs (the browser-control host).
#pragma once

#include "base/ScriptValue.h"
#include "base/win/ComTypes.h"

#include <oaidl.h>

namespace Selvarine::Assistant {

// A script object of the page held with one reference.
class DispatchObject : public ScriptObject {
public:
    explicit DispatchObject(IDispatch* dispatch);
    ~DispatchObject() override;
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;
    IDispatch* get() const { return m_dispatch.Get(); }

private:
    ComPtr<IDispatch> m_dispatch;
};

// A by-reference VARIANT is read through its reference; kinds outside the
// script kinds become "other" with their type tag.
ScriptValue script_value_from_variant(const VARIANT& variant);
// Fills an initialised VARIANT (cleared first).
void script_value_to_variant(const ScriptValue& value, VARIANT* variant);

}  // namespace Selvarine::Assistant
