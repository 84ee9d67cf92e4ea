// The stand-in page's script: a tiny evaluator of its own for what the tests
// need of a page script, and nothing more. Statements, separated by ";":
//   function name(a, b) { statements }     var name = expression
//   name = expression                      return expression
//   expression
// Expressions: numbers, 'texts' or "texts", true, false, null, undefined,
// names, member reads and calls (external.callc('x', 1)), a + b (numbers add,
// anything else joins as text) and parentheses. Global names: the page's
// variables and functions, "external" (asked of the host every time, as the
// document does) and note(...) (one journal line of its arguments).
#pragma once

#include "base/win/ComTypes.h"
#include "tests/ui/control/standin/LiveObjects.h"

#include <oaidl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Selvarine::StandIn {

struct ScriptHost {
    // The host's external object (null when the host gives none).
    std::function<ComPtr<IDispatch>()> external;
    std::function<void(const std::wstring&)> note;
};

class ScriptEngine;

// A script function as an automation object: invoked itself (DISPID_VALUE) or through "call".
class ScriptFunction;

// The page's global object (the document's Script property): its names are
// the page's variables and functions.
class ScriptEngine final : public IDispatch, private Counted {
public:
    explicit ScriptEngine(ScriptHost host);
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Runs a script text; its last expression statement's value goes to `result`.
    HRESULT run(const std::wstring& code, VARIANT* result);
    // The page's end: the host is gone and the globals (and the functions among them) let go.
    void close();
    // Calls a function value with arguments in page order.
    HRESULT call_value(const VARIANT& function, const std::vector<VARIANT>& arguments, VARIANT* result);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    friend class ScriptFunction;
    friend class Evaluator;
    ~ScriptEngine();

    // The id of a global name (made on first use).
    DISPID id_of(const std::wstring& name);
    HRESULT call_function(ScriptFunction& function, const std::vector<VARIANT>& arguments, VARIANT* result);

    ULONG m_references = 1;
    ScriptHost m_host;
    bool m_closed = false;
    std::map<std::wstring, Variant> m_globals;
    std::vector<std::wstring> m_names;  // DISPID - 1000 is the index
};

}  // namespace Selvarine::StandIn
