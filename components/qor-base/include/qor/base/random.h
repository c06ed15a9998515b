#pragma once

// Randomness from the operating system's secure source (getrandom), for keys, nonces,
// identifiers and temporary names.

#include <cstddef>
#include <string>

namespace qor::base {

// `count` secure random bytes. Aborts the program when the source fails: nothing that needs
// secure randomness can go on safely without it.
std::string random_bytes(std::size_t count);

// `count` random bytes as lower-case hex (2 * count characters).
std::string random_hex(std::size_t count);

// A random (version 4) UUID in its lower-case text form, "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx"
// with Y one of 8, 9, a, b.
std::string uuid_v4();

}  // namespace qor::base
