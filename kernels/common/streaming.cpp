// The one threshold of the streaming decision (streaming.h).
#include "kernels/common/streaming.h"

// 32 MiB, the last-level cache of one core complex of current desktop and
// server processors. An output at least this large cannot stay in that
// cache beside the data the next kernel reads and writes with it, so that
// kernel reads it from memory either way and streaming saves the lines'
// read-for-ownership; a smaller output mostly stays cached, and the next
// kernel reads it at cache speed. The benchmark build compiles modules with
// other values (TK_STREAM_OUTPUT_BYTES) to measure this choice; the module
// itself is always built with this one.
#ifndef TK_STREAM_OUTPUT_BYTES
#define TK_STREAM_OUTPUT_BYTES (size_t{32} << 20)
#endif

namespace tk::common {

const size_t kStreamOutputBytes = TK_STREAM_OUTPUT_BYTES;

}  // namespace tk::common
