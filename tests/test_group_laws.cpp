// The typed suite of support/group_suite.hpp for SO3 and for S2; SE3's instantiation and the
// checks that belong to one group only are in test_jacobians.cpp, a unit of its own so that the
// two compile side by side.
#include "support/group_suite.hpp"

namespace kelna_groups {

INSTANTIATE_TYPED_TEST_SUITE_P(Rotations, GroupSuite, SO3Group, GroupName);
INSTANTIATE_TYPED_TEST_SUITE_P(Sphere, GroupSuite, S2Manifold, GroupName);

}  // namespace kelna_groups
