#include "kelna/logging.hpp"

namespace KELNA {}  // namespace KELNA
