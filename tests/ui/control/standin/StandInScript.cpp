#include "tests/ui/control/standin/StandInScript.h"

#include <oleauto.h>

#include <cwctype>
#include <utility>

#define RETURN_ON(e)                 \
    do {                             \
        const HRESULT hr_ = (e);     \
        if (FAILED(hr_)) return hr_; \
    } while (false)
#define RETURN_IF_FAILED_LOCAL RETURN_ON

namespace Selvarine::StandIn {
namespace {

constexpr DISPID first_global_id = 1000;
constexpr DISPID dispid_call = 1;
constexpr HRESULT script_error = 0x800A01B6;  // "object doesn't support this property or method"

enum class Kind { name, number, text, punct, end };
struct Token {
    Kind kind;
    std::wstring text;
};

std::vector<Token> tokens_of(const std::wstring& code, bool& ok) {
    std::vector<Token> tokens;
    ok = true;
    std::size_t i = 0;
    while (i < code.size()) {
        const wchar_t c = code[i];
        if (std::iswspace(c)) {
            ++i;
        } else if (std::iswalpha(c) || c == L'_' || c == L'$') {
            std::size_t j = i;
            while (j < code.size() && (std::iswalnum(code[j]) || code[j] == L'_' || code[j] == L'$')) ++j;
            tokens.push_back({Kind::name, code.substr(i, j - i)});
            i = j;
        } else if (std::iswdigit(c)) {
            std::size_t j = i;
            while (j < code.size() && std::iswdigit(code[j])) ++j;
            tokens.push_back({Kind::number, code.substr(i, j - i)});
            i = j;
        } else if (c == L'\'' || c == L'"') {
            std::wstring text;
            std::size_t j = i + 1;
            while (j < code.size() && code[j] != c) {
                if (code[j] == L'\\' && j + 1 < code.size()) {
                    ++j;
                    text += code[j] == L'n' ? L'\n' : code[j];
                } else {
                    text += code[j];
                }
                ++j;
            }
            if (j >= code.size()) {
                ok = false;
                return tokens;
            }
            tokens.push_back({Kind::text, text});
            i = j + 1;
        } else if (std::wstring(L"(){},;.=+-").find(c) != std::wstring::npos) {
            tokens.push_back({Kind::punct, std::wstring(1, c)});
            ++i;
        } else {
            ok = false;
            return tokens;
        }
    }
    tokens.push_back({Kind::end, L""});
    return tokens;
}

std::wstring text_of(const VARIANT& value) {
    if (value.vt == VT_EMPTY) return L"undefined";
    if (value.vt == VT_NULL) return L"null";
    if (value.vt == VT_BOOL) return value.boolVal ? L"true" : L"false";
    if (value.vt == VT_DISPATCH) return L"[object]";
    Variant text;
    if (FAILED(VariantChangeType(text.get(), const_cast<VARIANT*>(&value), 0, VT_BSTR)) || !text->bstrVal) return L"?";
    return std::wstring(text->bstrVal, SysStringLen(text->bstrVal));
}

bool integer_of(const VARIANT& value, LONG& out) {
    switch (value.vt) {
    case VT_I4:
    case VT_INT:
        out = value.lVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        out = static_cast<LONG>(value.ulVal);
        return true;
    case VT_I2:
        out = value.iVal;
        return true;
    default:
        return false;
    }
}

}  // namespace

class ScriptFunction final : public IDispatch, private Counted {
public:
    ScriptFunction(ComPtr<ScriptEngine> engine, std::vector<std::wstring> parameters, std::vector<Token> body)
        : m_engine(std::move(engine)), m_parameters(std::move(parameters)), m_body(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count != 1) return E_INVALIDARG;
        if (std::wstring(names[0] ? names[0] : L"") != L"call") {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = dispid_call;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (id != DISPID_VALUE && id != dispid_call) return DISP_E_MEMBERNOTFOUND;
        std::vector<VARIANT> arguments;  // page order
        if (parameters && parameters->rgvarg)
            for (UINT i = parameters->cArgs; i > 0; --i) arguments.push_back(parameters->rgvarg[i - 1]);
        // "call": the first argument is `this`, which these functions do not use.
        if (id == dispid_call && !arguments.empty()) arguments.erase(arguments.begin());
        if (result) VariantInit(result);
        return m_engine->call_function(*this, arguments, result);
    }

    const std::vector<std::wstring>& parameters() const { return m_parameters; }
    const std::vector<Token>& body() const { return m_body; }

private:
    ~ScriptFunction() = default;
    ULONG m_references = 1;
    ComPtr<ScriptEngine> m_engine;
    std::vector<std::wstring> m_parameters;
    std::vector<Token> m_body;
};

// Evaluates while it reads; `skip` reads without effects (a function's body at its definition).
class Evaluator {
public:
    Evaluator(ScriptEngine& engine, const std::vector<Token>& tokens, std::map<std::wstring, Variant>* locals)
        : m_engine(engine), m_tokens(tokens), m_locals(locals) {}

    HRESULT statements(Variant* last, bool* returned) {
        while (peek().kind != Kind::end && !is(L"}")) {
            if (is(L";")) {
                ++m_at;
                continue;
            }
            Variant value;
            bool is_return = false;
            RETURN_ON(statement(value, is_return));
            if (is_return) {
                if (last) *last = std::move(value);
                if (returned) *returned = true;
                return S_OK;
            }
            if (last && value.type() != VT_EMPTY) *last = std::move(value);
            if (!is(L";") && !is(L"}") && peek().kind != Kind::end) return script_error;
        }
        return S_OK;
    }

private:
    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t at = m_at + ahead;
        return at < m_tokens.size() ? m_tokens[at] : m_tokens.back();
    }
    bool is(const wchar_t* punct) const { return peek().kind == Kind::punct && peek().text == punct; }
    bool word(const wchar_t* name) const { return peek().kind == Kind::name && peek().text == name; }
    HRESULT expect(const wchar_t* punct) {
        if (!is(punct)) return script_error;
        ++m_at;
        return S_OK;
    }

    HRESULT statement(Variant& value, bool& is_return) {
        if (word(L"function")) return definition();
        if (word(L"return")) {
            ++m_at;
            is_return = true;
            if (is(L";") || is(L"}") || peek().kind == Kind::end) return S_OK;
            return expression(value);
        }
        const bool declared = word(L"var");
        if (declared) ++m_at;
        if (peek().kind == Kind::name && peek(1).kind == Kind::punct && peek(1).text == L"=") {
            const std::wstring name = peek().text;
            m_at += 2;
            Variant assigned;
            RETURN_ON(expression(assigned));
            return assign(name, assigned, declared);
        }
        if (declared) {
            if (peek().kind != Kind::name) return script_error;
            const std::wstring name = peek().text;
            ++m_at;
            Variant none;
            return assign(name, none, true);
        }
        return expression(value);
    }

    HRESULT assign(const std::wstring& name, Variant& value, bool declared) {
        if (m_locals && (declared || m_locals->count(name))) {
            (*m_locals)[name] = std::move(value);
            return S_OK;
        }
        m_engine.id_of(name);
        m_engine.m_globals[name] = std::move(value);
        return S_OK;
    }

    HRESULT definition() {
        ++m_at;
        if (peek().kind != Kind::name) return script_error;
        const std::wstring name = peek().text;
        ++m_at;
        RETURN_ON(expect(L"("));
        std::vector<std::wstring> parameters;
        while (!is(L")")) {
            if (peek().kind != Kind::name) return script_error;
            parameters.push_back(peek().text);
            ++m_at;
            if (is(L",")) ++m_at;
        }
        ++m_at;
        RETURN_ON(expect(L"{"));
        const std::size_t start = m_at;
        int depth = 1;
        while (depth > 0) {
            if (peek().kind == Kind::end) return script_error;
            if (is(L"{")) ++depth;
            if (is(L"}")) --depth;
            ++m_at;
        }
        std::vector<Token> body(m_tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                m_tokens.begin() + static_cast<std::ptrdiff_t>(m_at - 1));
        body.push_back({Kind::end, L""});
        Variant function;
        function.get()->vt = VT_DISPATCH;
        function.get()->pdispVal =
            new ScriptFunction(ComPtr<ScriptEngine>(&m_engine), std::move(parameters), std::move(body));
        return assign(name, function, false);
    }

    HRESULT expression(Variant& value) {
        RETURN_ON(postfix(value));
        while (is(L"+")) {
            ++m_at;
            Variant right;
            RETURN_ON(postfix(right));
            LONG a = 0, b = 0;
            Variant sum;
            if (integer_of(*value, a) && integer_of(*right, b)) {
                sum.get()->vt = VT_I4;
                sum.get()->lVal = a + b;
            } else {
                sum.get()->vt = VT_BSTR;
                sum.get()->bstrVal = SysAllocString((text_of(*value) + text_of(*right)).c_str());
                if (!sum->bstrVal) return E_OUTOFMEMORY;
            }
            value = std::move(sum);
        }
        return S_OK;
    }

    HRESULT arguments(std::vector<Variant>& values) {
        RETURN_ON(expect(L"("));
        while (!is(L")")) {
            Variant argument;
            RETURN_ON(expression(argument));
            values.push_back(std::move(argument));
            if (is(L","))
                ++m_at;
            else if (!is(L")"))
                return script_error;
        }
        ++m_at;
        return S_OK;
    }

    static std::vector<VARIANT> raw(std::vector<Variant>& values) {
        std::vector<VARIANT> out;
        for (auto& v : values) out.push_back(*v.get());
        return out;
    }

    HRESULT postfix(Variant& value) {
        std::wstring name;
        RETURN_ON(primary(value, name));
        for (;;) {
            if (is(L"(")) {
                std::vector<Variant> values;
                RETURN_ON(arguments(values));
                Variant result;
                if (!name.empty() && name == L"note") {
                    std::wstring line;
                    for (auto& v : values) line += (line.empty() ? L"" : L",") + text_of(*v);
                    if (!m_engine.m_closed && m_engine.m_host.note) m_engine.m_host.note(line);
                } else {
                    RETURN_ON(m_engine.call_value(*value, raw(values), result.put()));
                }
                value = std::move(result);
                name.clear();
            } else if (is(L".")) {
                ++m_at;
                if (peek().kind != Kind::name) return script_error;
                const std::wstring member = peek().text;
                ++m_at;
                if (value.type() != VT_DISPATCH || !value->pdispVal) return script_error;
                ComPtr<IDispatch> object(value->pdispVal);
                LPOLESTR names[] = {const_cast<LPOLESTR>(member.c_str())};
                DISPID id = DISPID_UNKNOWN;
                RETURN_ON(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
                Variant result;
                if (is(L"(")) {
                    std::vector<Variant> values;
                    RETURN_ON(arguments(values));
                    // Automation order: the last argument first.
                    std::vector<VARIANT> reversed;
                    for (auto it = values.rbegin(); it != values.rend(); ++it) reversed.push_back(*it->get());
                    DISPPARAMS call{reversed.empty() ? nullptr : reversed.data(), nullptr,
                                    static_cast<UINT>(reversed.size()), 0};
                    RETURN_ON(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, result.put(),
                                             nullptr, nullptr));
                } else {
                    DISPPARAMS none{nullptr, nullptr, 0, 0};
                    RETURN_ON(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                             result.put(), nullptr, nullptr));
                }
                value = std::move(result);
                name.clear();
            } else {
                return S_OK;
            }
        }
    }

    HRESULT primary(Variant& value, std::wstring& name) {
        const Token token = peek();
        ++m_at;
        VARIANT* v = value.put();
        switch (token.kind) {
        case Kind::number:
            v->vt = VT_I4;
            v->lVal = std::stol(token.text);
            return S_OK;
        case Kind::text:
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocStringLen(token.text.data(), static_cast<UINT>(token.text.size()));
            return v->bstrVal ? S_OK : E_OUTOFMEMORY;
        case Kind::punct:
            if (token.text == L"(") {
                RETURN_ON(expression(value));
                return expect(L")");
            }
            if (token.text == L"-" && peek().kind == Kind::number) {
                v->vt = VT_I4;
                v->lVal = -std::stol(peek().text);
                ++m_at;
                return S_OK;
            }
            return script_error;
        case Kind::name:
            if (token.text == L"true" || token.text == L"false") {
                v->vt = VT_BOOL;
                v->boolVal = token.text == L"true" ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (token.text == L"null") {
                v->vt = VT_NULL;
            } else if (token.text == L"undefined") {
            } else if (token.text == L"note") {
                name = token.text;
            } else if (token.text == L"external") {
                ComPtr<IDispatch> external =
                    !m_engine.m_closed && m_engine.m_host.external ? m_engine.m_host.external() : nullptr;
                if (external) {
                    v->vt = VT_DISPATCH;
                    v->pdispVal = external.Detach();
                } else {
                    v->vt = VT_NULL;
                }
            } else if (m_locals && m_locals->count(token.text)) {
                return value.copy_from(*(*m_locals)[token.text]);
            } else if (m_engine.m_globals.count(token.text)) {
                return value.copy_from(*m_engine.m_globals[token.text]);
            } else {
                return 0x800A1391;  // "is undefined"
            }
            return S_OK;
        default:
            return script_error;
        }
    }

    ScriptEngine& m_engine;
    const std::vector<Token>& m_tokens;
    std::map<std::wstring, Variant>* m_locals;
    std::size_t m_at = 0;
};

ScriptEngine::ScriptEngine(ScriptHost host) : m_host(std::move(host)) {}
ScriptEngine::~ScriptEngine() = default;

HRESULT ScriptEngine::run(const std::wstring& code, VARIANT* result) {
    if (result) VariantInit(result);
    if (m_closed) return E_UNEXPECTED;
    bool ok = false;
    const std::vector<Token> tokens = tokens_of(code, ok);
    if (!ok) return 0x800A03EA;  // syntax error
    const ComPtr<ScriptEngine> hold(this);
    Evaluator evaluator(*this, tokens, nullptr);
    Variant last;
    const HRESULT ran = evaluator.statements(&last, nullptr);
    if (SUCCEEDED(ran) && result) last.detach(result);
    return ran;
}

void ScriptEngine::close() {
    m_closed = true;
    m_host = {};
    auto globals = std::move(m_globals);  // their functions hold the engine: released outside the map
    m_globals.clear();
    globals.clear();
}

HRESULT ScriptEngine::call_value(const VARIANT& function, const std::vector<VARIANT>& arguments, VARIANT* result) {
    if (function.vt != VT_DISPATCH || !function.pdispVal) return script_error;
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS call{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return function.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, result,
                                     nullptr, nullptr);
}

HRESULT ScriptEngine::call_function(ScriptFunction& function, const std::vector<VARIANT>& arguments, VARIANT* result) {
    if (m_closed) return E_UNEXPECTED;
    const ComPtr<ScriptEngine> hold(this);
    std::map<std::wstring, Variant> locals;
    for (std::size_t i = 0; i < function.parameters().size(); ++i) {
        Variant& local = locals[function.parameters()[i]];
        if (i < arguments.size()) RETURN_IF_FAILED_LOCAL(local.copy_from(arguments[i]));
    }
    Evaluator evaluator(*this, function.body(), &locals);
    Variant last;
    bool returned = false;
    const HRESULT ran = evaluator.statements(&last, &returned);
    if (SUCCEEDED(ran) && result && returned) last.detach(result);
    return ran;
}

DISPID ScriptEngine::id_of(const std::wstring& name) {
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return first_global_id + static_cast<DISPID>(i);
    m_names.push_back(name);
    return first_global_id + static_cast<DISPID>(m_names.size() - 1);
}

HRESULT ScriptEngine::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}
ULONG ScriptEngine::AddRef() { return ++m_references; }
ULONG ScriptEngine::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}
HRESULT ScriptEngine::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ScriptEngine::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count != 1) return E_INVALIDARG;
    const std::wstring name = names[0] ? names[0] : L"";
    // Only names the page has defined, as the page's global object answers.
    if (m_closed || !m_globals.count(name)) {
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = id_of(name);
    return S_OK;
}

HRESULT ScriptEngine::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                             UINT*) {
    if (m_closed) return E_UNEXPECTED;
    const std::size_t index = static_cast<std::size_t>(id - first_global_id);
    if (id < first_global_id || index >= m_names.size()) return DISP_E_MEMBERNOTFOUND;
    const std::wstring name = m_names[index];
    if (flags & DISPATCH_PROPERTYPUT) {
        if (!parameters || parameters->cArgs != 1 || parameters->cNamedArgs != 1 || !parameters->rgdispidNamedArgs ||
            parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        Variant value;
        RETURN_IF_FAILED_LOCAL(value.copy_from(parameters->rgvarg[0]));
        m_globals[name] = std::move(value);
        return S_OK;
    }
    auto found = m_globals.find(name);
    if (found == m_globals.end()) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_METHOD) {
        if (parameters && parameters->cNamedArgs) return DISP_E_NONAMEDARGS;
        std::vector<VARIANT> arguments;
        if (parameters && parameters->rgvarg)
            for (UINT i = parameters->cArgs; i > 0; --i) arguments.push_back(parameters->rgvarg[i - 1]);
        Variant function;
        RETURN_IF_FAILED_LOCAL(function.copy_from(*found->second));
        if (result) VariantInit(result);
        return call_value(*function, arguments, result);
    }
    if (flags & DISPATCH_PROPERTYGET) {
        if (!result) return E_POINTER;
        VariantInit(result);
        return VariantCopy(result, found->second.get());
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace Selvarine::StandIn
