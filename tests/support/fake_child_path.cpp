/*
 * Hands tests the child program's path, fixed at compile time through QOR_FAKE_CHILD.
 */
#include "qor/testing/fake_child.h"

namespace qor::testing {

std::string fake_child_path() { return QOR_FAKE_CHILD; }

}  // namespace qor::testing
