#pragma once

// The temporary siblings that atomic writes rename into place (see atomic_file.h), for callers
// that write many files through their own descriptors and sweep the folders themselves.

namespace qor::base {

// Removes the leftovers of killed writes from the folder held open as `folder`: temporary siblings
// last changed more than a minute ago (see write_store_file_atomic). Other files, and a folder
// that cannot be listed, are left alone.
void sweep_stale_temps_in(int folder);

}  // namespace qor::base
