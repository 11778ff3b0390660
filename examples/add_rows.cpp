// Adds a row vector to every row of a matrix with the add_f32 kernel: the
// record builder turns the two shapes into a broadcast record, the pool runs
// the kernel on several workers, and the result is printed and checked.
#include <cstdio>
#include <exception>
#include <vector>

#include "tk/records.h"
#include "tk_host/broadcast.h"
#include "tk_host/host.h"

int main() {
  try {
    // The installed module (or $TK_MODULE when set).
    const tk::host::Module module = tk::host::Module::load();
    tk::host::ThreadPool pool(4);
    std::printf("module %s, %d workers\n", module.path().c_str(), pool.workers());

    constexpr int kRows = 5, kCols = 7;
    std::vector<float> a(kRows * kCols), b(kCols), out(kRows * kCols);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) a[r * kCols + c] = static_cast<float>(10 * r);
    for (int c = 0; c < kCols; ++c) b[c] = 0.5f * static_cast<float>(c);

    // out[r][c] = a[r][c] + b[c]: a is 5 x 7, b is one row of 7.
    const tk::host::Shape a_shape{kRows, kCols}, b_shape{kCols};
    tk::BroadcastRecord record =
        tk::host::make_broadcast_record(a.data(), a_shape, b.data(), b_shape, out.data(), a_shape);
    // Ranges of 3 elements, so that the workers share the rows.
    pool.parallel_for(module.kernel("add_f32"), &record, kRows * kCols, 3);

    int wrong = 0;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const float got = out[r * kCols + c];
        std::printf("%6.1f", got);
        if (got != a[r * kCols + c] + b[c]) ++wrong;
      }
      std::printf("\n");
    }
    if (wrong != 0) {
      std::fprintf(stderr, "add_rows: %d elements differ from a + b\n", wrong);
      return 1;
    }
    std::printf("add_f32 ok\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "add_rows: %s\n", e.what());
    return 1;
  }
}
