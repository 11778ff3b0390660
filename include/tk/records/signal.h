// Job records of Fourier basis, complex split and windows.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {}  // namespace tk
