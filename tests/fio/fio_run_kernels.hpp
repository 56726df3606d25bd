// The run converters of the common shape that this processor can run, named,
// so that a test can check each of them.
#pragma once

#include <utility>
#include <vector>

#include "fio/fio_common_shape.hpp"

namespace testsupport {

inline std::vector<std::pair<const char*, fio::detail::RunKernel>> run_kernels() {
  std::vector<std::pair<const char*, fio::detail::RunKernel>> ks{{"portable", fio::detail::convert_e12_run_portable}};
#ifdef VEKO_E12_AVX2
  if (fio::detail::avx2_available()) ks.emplace_back("avx2", fio::detail::convert_e12_run_avx2);
#endif
  return ks;
}

}  // namespace testsupport
