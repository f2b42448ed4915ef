#include "kelna/s2.hpp"

#include <gtest/gtest.h>
