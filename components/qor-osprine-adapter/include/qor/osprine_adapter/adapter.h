#pragma once

// osprine-adapter: answers questions asked over QAP on standard input and output, grounded in the
// workspace through the desktop program's host tools, by asking the answer service or an
// OpenAI-compatible chat-completions server.

namespace qor::osprine_adapter {

// Runs the whole program: the protocol link, the main loop, and the end of the process.
// Returns the exit status.
int run_adapter();

}  // namespace qor::osprine_adapter
