#include "kelna/se3.hpp"

namespace KELNA {}  // namespace KELNA
