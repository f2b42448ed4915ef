#include "kelna/se3d.hpp"
