#include "kelna/logging.hpp"

#include <gtest/gtest.h>
