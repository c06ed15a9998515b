#pragma once

#include <string>

namespace qor::shell {

// Whether the web views may composite on the GPU. Without a render node the engine's GPU path
// runs in software (shaders compiled and GL buffers held in the web process), which costs far
// more time before the first frame and memory than plain software painting.
struct RenderChoice {
  bool hardware_acceleration = false;
  std::string reason;  // one sentence for the start-up log
};

// Looks for a GPU render node (renderD*) in `dri_dir` that this process can open for reading and
// writing, as a GL driver would.
RenderChoice choose_rendering(const std::string& dri_dir = "/dev/dri");

}  // namespace qor::shell
