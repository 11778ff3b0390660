// Job records of grid sampling and the suppression output.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {}  // namespace tk
