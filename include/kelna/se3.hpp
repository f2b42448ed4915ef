#pragma once

#include "kelna/export.hpp"

namespace KELNA {}  // namespace KELNA
