// WMI through its COM interface (IWbemLocator / IWbemServices), COM set up once per process.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>
// clang-format on

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text_windows.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

using platform::to_utf8;
using platform::to_wide;

// How long one whole query (rows included) may take before it counts as failed: a hung WMI
// service must not hold the heartbeat or the dashboard. The caller bounds the whole reading too.
constexpr auto kQueryDeadline = std::chrono::seconds(10);

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const std::wstring& text) : s(::SysAllocString(text.c_str())) {}
    ~Bstr() { ::SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

WmiValue from_variant(const VARIANT& v) {
    switch (v.vt) {
        case VT_BOOL:
            return v.boolVal != VARIANT_FALSE;
        case VT_I1:
            return int64_t{v.cVal};
        case VT_I2:
            return int64_t{v.iVal};
        case VT_I4:
            return int64_t{v.lVal};
        case VT_INT:
            return int64_t{v.intVal};
        case VT_I8:
            return int64_t{v.llVal};
        case VT_UI1:
            return uint64_t{v.bVal};
        case VT_UI2:
            return uint64_t{v.uiVal};
        case VT_UI4:
            return uint64_t{v.ulVal};
        case VT_UINT:
            return uint64_t{v.uintVal};
        case VT_UI8:
            return uint64_t{v.ullVal};
        case VT_R4:
            return double{v.fltVal};
        case VT_R8:
            return v.dblVal;
        case VT_BSTR:
            return v.bstrVal != nullptr
                       ? to_utf8(std::wstring_view(v.bstrVal, ::SysStringLen(v.bstrVal)))
                       : std::string();
        default:
            return std::monostate{};
    }
}

// The property names of "SELECT a, b FROM ...", each asked for by name (enumerating an
// object's properties misses some of them under Wine).
std::vector<std::wstring> selected_properties(const std::string& wql) {
    std::vector<std::wstring> names;
    const size_t from = wql.find(" FROM ");
    if (wql.rfind("SELECT ", 0) != 0 || from == std::string::npos) return names;
    std::string list = wql.substr(7, from - 7);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(start, comma - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty() && name != "*") names.push_back(to_wide(name));
        start = comma + 1;
    }
    return names;
}

class WmiSession final : public WmiQuery {
  public:
    std::optional<std::vector<WmiRow>> query(const std::string& wmi_namespace,
                                             const std::string& wql) const override {
        if (!ensure_com()) return std::nullopt;
        ComPtr<IWbemLocator> locator;
        if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, reinterpret_cast<void**>(locator.out())))) {
            return std::nullopt;
        }
        ComPtr<IWbemServices> services;
        const Bstr ns(to_wide(wmi_namespace));
        const auto deadline = std::chrono::steady_clock::now() + kQueryDeadline;
        // Bounded connection: without the flag a stuck service holds the call indefinitely.
        if (FAILED(locator->ConnectServer(ns.s, nullptr, nullptr, nullptr,
                                          WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                                          services.out()))) {
            return std::nullopt;
        }
        ::CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                            RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                            EOAC_NONE);
        ComPtr<IEnumWbemClassObject> rows;
        const Bstr language(L"WQL");
        const Bstr text(to_wide(wql));
        if (FAILED(services->ExecQuery(language.s, text.s,
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, rows.out()))) {
            return std::nullopt;
        }
        const std::vector<std::wstring> names = selected_properties(wql);
        std::vector<WmiRow> out;
        while (true) {
            ComPtr<IWbemClassObject> object;
            ULONG returned = 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            const HRESULT hr =
                rows->Next(static_cast<long>(left.count()), 1, object.out(), &returned);
            if (hr == WBEM_S_FALSE || (SUCCEEDED(hr) && returned == 0)) break;
            if (FAILED(hr) || hr == WBEM_S_TIMEDOUT) return std::nullopt;
            WmiRow row;
            for (const std::wstring& name : names) {
                VARIANT value;
                ::VariantInit(&value);
                if (SUCCEEDED(object->Get(name.c_str(), 0, &value, nullptr, nullptr))) {
                    row.emplace(to_utf8(name), from_variant(value));
                }
                ::VariantClear(&value);
            }
            out.push_back(std::move(row));
        }
        return out;
    }
};

}  // namespace

bool ensure_com() {
    static const bool ready = [] {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(init) && init != RPC_E_CHANGED_MODE) return false;
        const HRESULT security =
            ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        return SUCCEEDED(security) || security == RPC_E_TOO_LATE;
    }();
    return ready;
}

std::shared_ptr<const WmiQuery> make_wmi_query() { return std::make_shared<WmiSession>(); }

}  // namespace corvane::scan
