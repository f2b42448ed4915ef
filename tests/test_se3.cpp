#include "kelna/se3.hpp"

#include <gtest/gtest.h>
