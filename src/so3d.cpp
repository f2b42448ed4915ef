#include "kelna/so3d.hpp"
