// desk_launch: how this window was started, as set-up recorded it (the facts never change later).

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "qor/base/json_writer.h"
#include "states/desk_state.h"

namespace qor::shell {
namespace {

nlohmann::json desk_launch(Invocation& call) {
  DeskLaunchRecord launch = call.state<DeskState>("desk").launch();
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("window").string(launch.window);
  writer.key("first").boolean(launch.first);
  writer.key("workspace");
  if (launch.workspace) {
    writer.string(*launch.workspace);
  } else {
    writer.null();
  }
  writer.key("newWindow").boolean(launch.new_window);
  writer.end_object();
  call.answer_json_text(std::move(writer).take());
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(desk_launch, desk_launch);

}  // namespace qor::shell
