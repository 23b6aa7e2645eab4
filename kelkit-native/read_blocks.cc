// The values of several time series records (the blocks of one series)
// joined in one read, with the count each record gave and the units text of
// the first.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "buffer.h"
#include "handle.h"

namespace kelkit {

namespace {

struct Joined {
  std::vector<double> values;
  std::vector<int64_t> counts;
  std::string header_text;  // of the first record found: units, U+0000, data type
};

kel::Result<Joined> join_blocks(kel::File& file, const std::vector<std::string>& pathnames) {
  // Every record is read first, so that the joined values take one
  // allocation of their exact size.
  std::vector<std::vector<double>> blocks;
  blocks.reserve(pathnames.size());
  Joined out;
  out.counts.reserve(pathnames.size());
  size_t total = 0;
  for (const std::string& pathname : pathnames) {
    auto got = file.read_ts(pathname);
    if (!got.ok()) return std::move(got.error());
    if (!got.value()) {
      out.counts.push_back(-1);
      continue;
    }
    if (blocks.empty()) out.header_text = std::move(got.value()->units);
    blocks.push_back(std::move(got.value()->values));
    out.counts.push_back(static_cast<int64_t>(blocks.back().size()));
    total += blocks.back().size();
  }
  if (blocks.size() == 1) {
    out.values = std::move(blocks.front());
  } else {
    out.values.reserve(total);
    for (const auto& block : blocks) out.values.insert(out.values.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace

PyObject* handle_read_blocks(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::vector<std::string> pathnames;
  if (!check_nargs("read_blocks", nargs, 1, "pathnames") || !parse_pathnames("read_blocks", args[0], pathnames)) {
    return nullptr;
  }
  std::optional<Joined> joined;
  if (!run_on(self, [&](kel::File& f) { return join_blocks(f, pathnames); }, joined)) return nullptr;
  const Py_ssize_t n_values = static_cast<Py_ssize_t>(joined->values.size());
  const Py_ssize_t n_blocks = static_cast<Py_ssize_t>(joined->counts.size());
  PyRef values = array_over(std::move(joined->values), 1, &n_values);
  if (!values) return nullptr;
  PyRef counts = array_over(std::move(joined->counts), 1, &n_blocks);
  if (!counts) return nullptr;
  PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(joined->header_text.data(),
                                                 static_cast<Py_ssize_t>(joined->header_text.size()), "replace"));
  if (!text) return nullptr;
  return PyTuple_Pack(3, values.get(), counts.get(), text.get());
}

}  // namespace kelkit
