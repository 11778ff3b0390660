// Job records of one-input activations, clamps and scalar minimum/maximum.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {}  // namespace tk
