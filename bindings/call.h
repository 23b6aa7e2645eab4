// The common call sequence of every KelFile method, written once.
//
// run_method performs, in this order: (1) match the arguments to the
// parameter list; (2) take the handle (exclusive or shared use); (3) convert
// the arguments in parameter order, prefixing TypeErrors with
// "argument 'NAME': "; (4) closed checks (other handles first, then this
// one); (5) array contiguity and copies; (6-8) the body, which calls the core
// and converts its result; (9) release everything. A C++ exception that
// escapes becomes the internal fault instead of ending the process.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "convert.h"
#include "errors.h"
#include "kelfile.h"
#include "pyref.h"

namespace ovikel {

enum class Use {
  kExclusive,         // exclusive use, closed check; body(kel::File&, ...)
  kShared,            // shared use, closed check; body(kel::File&, ...)
  kExclusiveNoCheck,  // exclusive use, no closed check; body(KelFileObject*, ...)
  kStatic,            // no handle; body(...)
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

template <typename C>
struct Param {
  using Conv = C;
  using Native = typename C::Native;
  const char* name;
  bool has_default;
  Native fallback;
};

template <typename C>
Param<C> param(const char* name) {
  return Param<C>{name, false, typename C::Native{}};
}
template <typename C>
Param<C> param(const char* name, typename C::Native fallback) {
  return Param<C>{name, true, std::move(fallback)};
}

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
    if (use_ == Use::kStatic) return true;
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
    if constexpr (std::is_copy_assignable_v<typename P::Native>) out = p.fallback;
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

template <Use U, typename Body, typename... Ps, size_t... I>
PyObject* run_impl(const char* qualname, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, Body& body, std::index_sequence<I...>, const Ps&... params) {
  constexpr size_t kCount = sizeof...(Ps);
  const ParamSpec param_list[kCount + 1] = {ParamSpec{params.name, !params.has_default}..., ParamSpec{nullptr, false}};
  PyObject* objs[kCount + 1] = {};
  if (!match_arguments(qualname, param_list, kCount, args, nargs, kwnames, objs)) return nullptr;

  auto* kf = reinterpret_cast<KelFileObject*>(self);
  HandleUse use(kf, U);
  if (!use.take()) return nullptr;

  std::tuple<typename Ps::Native...> natives;
  bool ok = true;
  ((ok = ok && convert_one(params, objs[I], std::get<I>(natives))), ...);
  if (!ok) return nullptr;
  ((ok = ok && before_closed<Ps>(std::get<I>(natives))), ...);
  if (!ok) return nullptr;
  if constexpr (U == Use::kExclusive || U == Use::kShared) {
    if (!kf->file) return raise_closed();
  }
  ((ok = ok && finish_one<Ps>(std::get<I>(natives))), ...);
  if (!ok) return nullptr;

  if constexpr (U == Use::kStatic) {
    return body(view<Ps>(std::get<I>(natives))...);
  } else if constexpr (U == Use::kExclusiveNoCheck) {
    return body(kf, view<Ps>(std::get<I>(natives))...);
  } else {
    return body(*kf->file, view<Ps>(std::get<I>(natives))...);
  }
}

}  // namespace detail

template <Use U, typename Body, typename... Ps>
PyObject* run_method(const char* qualname, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, Body&& body, const Ps&... params) {
  try {
    return detail::run_impl<U>(qualname, self, args, nargs, kwnames, body, std::index_sequence_for<Ps...>{},
                               params...);
  } catch (const std::bad_alloc&) {
    raise_internal_fault("out of memory in ovikel's native code");
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return nullptr;
}

}  // namespace ovikel
