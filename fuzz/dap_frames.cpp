// A debug adapter's output: the frame decoder fed in two pieces, every body parsed as the reader
// does and read by the stack-frame and variable readers; and the launch configuration and
// breakpoint readers on the text as the page's arguments.

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "qor/base/json_parse.h"
#include "qor/base/json_reader.h"
#include "qor/dap/framing.h"
#include "qor/dap/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = qor::fuzz::as_text(data + 1, size - 1);
  std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  qor::dap::DapFrameDecoder decoder;
  auto on_body = [](std::string&& body) {
    nlohmann::json message = qor::base::parse_json_nested_within(body);
    if (message.is_discarded()) return;
    (void)qor::dap::dap_stack_frames_json(qor::dap::dap_stack_frames_from_response(message));
    (void)qor::dap::dap_variables_json(qor::dap::dap_variables_from_response(message));
  };
  decoder.feed(text.substr(0, cut), on_body);
  decoder.feed(text.substr(cut), on_body);
  (void)decoder.finish();
  (void)qor::base::json_from_text(text, [](qor::base::JsonIn& in) {
    qor::dap::read_launch_config(in);
    return 0;
  });
  (void)qor::base::json_from_text(
      text, [](qor::base::JsonIn& in) { return qor::dap::read_source_breakpoints(in).size(); });
  return 0;
}
