// How a KelFile method is declared, and the common call sequence of every
// method, written once.
//
// A method is one declaration, beside its body:
//
//   constexpr auto delete_spec = method<Use::kExclusive>(
//       "delete", "Delete a record.", params(param<ArgText>("pathname")),
//       [](kel::File& f, std::string_view pathname) { ... });
//   constexpr MethodDef method_delete = define<delete_spec>();
//
// The Python name, the parameter list (names, converters, defaults) and the
// description are written there only: the argument matching, the error
// messages and the signature text of the method table all come from it.
//
// A call performs, in this order: (1) match the arguments to the parameter
// list; (2) take the handle (exclusive or shared use); (3) convert the
// arguments in parameter order, prefixing TypeErrors with
// "argument 'NAME': "; (4) closed checks (other handles first, then this
// one); (5) array contiguity and copies; (6-8) the body, which calls the core
// and converts its result; (9) release everything. A C++ exception that
// escapes becomes the internal fault instead of ending the process.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "kelfile.h"
#include "methods.h"
#include "pyref.h"

namespace ovikel {

enum class Use {
  kExclusive,         // exclusive use, closed check; body(kel::File&, ...)
  kShared,            // shared use, closed check; body(kel::File&, ...)
  kExclusiveNoCheck,  // exclusive use, no closed check; body(KelFileObject*, ...)
  kNoHandle,          // neither takes the handle nor checks it; body(PyObject* self, ...)
  kStatic,            // a static method: no handle; body(...)
};

struct ParamSpec {
  const char* name;
  bool required;
};

// Matches vectorcall arguments to `params`; out[i] receives the borrowed
// argument or nullptr when an optional one is missing. Raises TypeError in
// the interpreter's wording, prefixed by `qualname` and "()".
bool match_arguments(const char* qualname, const ParamSpec* params, size_t count, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// ---- parameters

struct Required {};

// One parameter: its name, its converter C and, unless D is Required, the
// native value it takes when the argument is omitted.
template <typename C, typename D = Required>
struct Param {
  using Conv = C;
  using Native = typename C::Native;
  static constexpr bool required = std::is_same_v<D, Required>;
  const char* name;
  D fallback;
};

template <typename C>
constexpr Param<C> param(const char* name) {
  return Param<C>{name, Required{}};
}
template <typename C>
constexpr Param<C, typename C::Native> param(const char* name, typename C::Native fallback) {
  return Param<C, typename C::Native>{name, std::move(fallback)};
}

template <typename... Ps>
constexpr std::tuple<Ps...> params(Ps... ps) {
  return std::tuple<Ps...>{std::move(ps)...};
}

// ---- the text of a default in the signature, as Python would write the
// value that the omitted argument stands for.

inline std::string default_text(std::nullptr_t) { return "None"; }
inline std::string default_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
std::string default_text(T value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc{} ? end : buf);
  if constexpr (std::is_floating_point_v<T>) {
    if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";  // 0 -> 0.0
  }
  return out;
}
// A list default is a fresh list on every call, which a signature cannot
// spell; it shows as "...".
template <typename T>
std::string default_text(const std::vector<T>&) {
  return "...";
}
template <typename T>
std::string default_text(const std::optional<T>& value) {
  return value ? default_text(*value) : "None";
}

// ---- results

// Raises OSError for an error result, else converts the value with `to_py`.
template <typename T, typename F>
PyObject* finish(kel::Result<T>&& result, F&& to_py) {
  if (!result.ok()) return raise_core_error(result.error());
  return to_py(result.value());
}
inline PyObject* finish(kel::Status&& status) {
  if (!status.ok()) return raise_core_error(status.error());
  return ret_none();
}

// ---- the declaration of one method

template <Use U, typename Body, typename... Ps>
struct MethodSpec {
  static constexpr Use use = U;
  static constexpr size_t count = sizeof...(Ps);
  const char* name;
  const char* description;
  std::tuple<Ps...> parameters;
  Body body;
};

template <Use U, typename Body, typename... Ps>
constexpr MethodSpec<U, Body, Ps...> method(const char* name, const char* description,
                                            std::tuple<Ps...> parameters, Body body) {
  return MethodSpec<U, Body, Ps...>{name, description, std::move(parameters), std::move(body)};
}

namespace detail {

// Holds the handle for the duration of the call.
class HandleUse {
 public:
  HandleUse(KelFileObject* self, Use use) : self_(self), use_(use) {}
  ~HandleUse() {
    if (!taken_) return;
    if (use_ == Use::kShared) {
      release_shared(self_);
    } else {
      release_exclusive(self_);
    }
  }
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;
  bool take() {
    if (use_ == Use::kStatic || use_ == Use::kNoHandle) return true;
    taken_ = use_ == Use::kShared ? borrow_shared(self_) : borrow_exclusive(self_);
    return taken_;
  }

 private:
  KelFileObject* self_;
  Use use_;
  bool taken_ = false;
};

template <typename P>
bool convert_one(const P& p, PyObject* obj, typename P::Native& out) {
  if (obj == nullptr) {
    if constexpr (!P::required) out = p.fallback;
    return true;
  }
  if (P::Conv::convert(obj, out)) return true;
  prefix_argument_error(p.name);
  return false;
}

template <typename P>
bool before_closed(typename P::Native& n) {
  if constexpr (requires { P::Conv::before_closed_check(n); }) return P::Conv::before_closed_check(n);
  return true;
}

template <typename P>
bool finish_one(typename P::Native& n) {
  if constexpr (requires { P::Conv::finish(n); }) return P::Conv::finish(n);
  return true;
}

template <typename P>
decltype(auto) view(typename P::Native& n) {
  if constexpr (requires { P::Conv::view(n); }) {
    return (P::Conv::view(n));
  } else {
    return (n);
  }
}

// "KelFile.NAME", made when compiling.
template <const auto& M>
constexpr auto qualname = [] {
  constexpr std::string_view owner = "KelFile.";
  constexpr std::string_view name = M.name;
  std::array<char, owner.size() + name.size() + 1> text{};
  std::copy(owner.begin(), owner.end(), text.begin());
  std::copy(name.begin(), name.end(), text.begin() + owner.size());
  return text;
}();

// The type of M's parameter I.
template <const auto& M, size_t I>
using ParamOf = std::tuple_element_t<I, std::remove_cvref_t<decltype(M.parameters)>>;

template <const auto& M, size_t... I>
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              std::index_sequence<I...>) {
  constexpr Use U = M.use;
  static constexpr ParamSpec param_list[M.count + 1] = {
      ParamSpec{std::get<I>(M.parameters).name, ParamOf<M, I>::required}..., ParamSpec{nullptr, false}};
  PyObject* objs[M.count + 1] = {};
  if (!match_arguments(qualname<M>.data(), param_list, M.count, args, nargs, kwnames, objs)) return nullptr;

  auto* kf = reinterpret_cast<KelFileObject*>(self);
  HandleUse use(kf, U);
  if (!use.take()) return nullptr;

  std::tuple<typename ParamOf<M, I>::Native...> natives;
  bool ok = true;
  ((ok = ok && convert_one(std::get<I>(M.parameters), objs[I], std::get<I>(natives))), ...);
  if (!ok) return nullptr;
  ((ok = ok && before_closed<ParamOf<M, I>>(std::get<I>(natives))), ...);
  if (!ok) return nullptr;
  if constexpr (U == Use::kExclusive || U == Use::kShared) {
    if (!kf->file) return raise_closed();
  }
  ((ok = ok && finish_one<ParamOf<M, I>>(std::get<I>(natives))), ...);
  if (!ok) return nullptr;

  if constexpr (U == Use::kStatic) {
    return M.body(view<ParamOf<M, I>>(std::get<I>(natives))...);
  } else if constexpr (U == Use::kNoHandle) {
    return M.body(self, view<ParamOf<M, I>>(std::get<I>(natives))...);
  } else if constexpr (U == Use::kExclusiveNoCheck) {
    return M.body(kf, view<ParamOf<M, I>>(std::get<I>(natives))...);
  } else {
    return M.body(*kf->file, view<ParamOf<M, I>>(std::get<I>(natives))...);
  }
}

// The vectorcall entry of the method that M specifies.
template <const auto& M>
PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    return run<M>(self, args, nargs, kwnames, std::make_index_sequence<M.count>{});
  } catch (const std::bad_alloc&) {
    raise_internal_fault("out of memory in ovikel's native code");
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return nullptr;
}

template <typename P>
void append_param(std::string& text, const P& p) {
  if (text.back() != '(') text += ", ";
  text += p.name;
  if constexpr (!P::required) text += "=" + default_text(p.fallback);
}

// The signature text: "name($self, a, b=0)"; static methods have no $self.
template <const auto& M>
std::string signature() {
  std::string text = std::string(M.name) + "(";
  if constexpr (M.use != Use::kStatic) text += "$self";
  std::apply([&text](const auto&... p) { (append_param(text, p), ...); }, M.parameters);
  return text + ")";
}

}  // namespace detail

// The table entry of the method that M specifies.
template <const auto& M>
constexpr MethodDef define() {
  return MethodDef{M.name, M.description, M.use == Use::kStatic, &detail::call<M>, &detail::signature<M>};
}

}  // namespace ovikel
