// The element types an operation struct names for its family's engine: In,
// the type of the elements it reads, and Out, the type of those it writes.
// An operation derives from one of these instead of spelling the pair out.
#pragma once
#include <stdint.h>

namespace tk::common {

template <class InType, class OutType>
struct Elements {
  using In = InType;
  using Out = OutType;
};

using FloatOp = Elements<float, float>;         // float32 in and out
using IntOp = Elements<int32_t, int32_t>;       // int32 in and out
using FloatCompare = Elements<float, int32_t>;  // float32 in, int32 1 or 0 out

}  // namespace tk::common
