#pragma once

#include <string>

namespace qor::testing {

// The path of qor_fake_child, the scripted child program (its steps are listed in
// tests/support/fake_child.cpp).
std::string fake_child_path();

}  // namespace qor::testing
