// Job records of strided copies, slices, transposes, expand, block copies, where, one-hot and triangle masks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {}  // namespace tk
