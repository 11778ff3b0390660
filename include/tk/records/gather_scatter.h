// Job records of the gather and scatter families.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {}  // namespace tk
