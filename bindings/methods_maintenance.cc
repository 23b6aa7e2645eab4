// Maintenance methods: checksums, change detection and the integrity check.
#include "call.h"
#include "methods.h"

namespace ovikel {

namespace {
PyObject* text_list(std::vector<std::string>& texts) {
  return ret_list(texts, [](const std::string& t) { return ret_text(t); });
}
}  // namespace

PyObject* m_squeeze(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The squeeze may have to leave the handle closed, so it works on the
  // optional file itself and makes the closed check here.
  return run_method<Use::kExclusiveNoCheck>("KelFile.squeeze", self, args, nargs, kwnames, [](KelFileObject* kf) {
    if (!kf->file) return raise_closed();
    kel::Status squeezed = kf->file->squeeze();
    if (!kf->file->is_open()) kf->file.reset();
    return finish(std::move(squeezed));
  });
}

PyObject* m_copy_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.copy_record", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, OtherFile& dest) {
        return finish(f.copy_record(pathname, *dest.native()), [](bool copied) { return ret_bool(copied); });
      },
      param<ArgText>("pathname"), param<ArgKelFile>("dest"));
}

PyObject* m_copy_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.copy_file", self, args, nargs, kwnames,
      [](kel::File& f, OtherFile& dest) {
        return finish(f.copy_file(*dest.native()), [](uint64_t n) { return ret_int(n); });
      },
      param<ArgKelFile>("dest"));
}

PyObject* m_check_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>("KelFile.check_file", self, args, nargs, kwnames, [](kel::File& f) {
    std::vector<std::string> findings = f.check_file();
    return text_list(findings);
  });
}

PyObject* m_get_data_crc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.get_data_crc", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) {
        return finish(f.get_data_crc(pathname), [](uint32_t crc) { return ret_int(crc); });
      },
      param<ArgText>("pathname"));
}

PyObject* m_snapshot_crcs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>("KelFile.snapshot_crcs", self, args, nargs, kwnames, [](kel::File& f) {
    return finish(f.snapshot_crcs(), [](kel::CrcSnapshot& snap) {
      return ret_list(snap, [](const auto& item) { return ret_tuple(ret_text(item.first), ret_int(item.second)); });
    });
  });
}

PyObject* m_what_changed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.what_changed", self, args, nargs, kwnames,
      [](kel::CrcSnapshot& before, kel::CrcSnapshot& after) {
        kel::Changes c = kel::what_changed(before, after);
        return ret_tuple(text_list(c.changed), text_list(c.added), text_list(c.removed));
      },
      param<ArgCrcSnapshot>("before"), param<ArgCrcSnapshot>("after"));
}

}  // namespace ovikel
