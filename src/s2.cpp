#include "kelna/s2.hpp"

namespace KELNA {}  // namespace KELNA
