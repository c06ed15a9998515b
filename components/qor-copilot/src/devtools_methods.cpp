/*
 * Answers a small part of the DevTools protocol: it knows which methods are accepted, writes
 * results in the protocol's JSON shapes, and checks key event parameters. The method list is the
 * one source for is_supported_devtools_method. The result writers only format values handed to
 * them; plan_key_event only translates a request into a KeyEventPlan, and carrying it out is left
 * to the caller. JSON is parsed without exceptions, so malformed input becomes an ordinary result
 * or an error sentence.
 */
#include "qor/copilot/devtools_methods.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "qor/base/base64.h"
#include "qor/base/json_writer.h"

namespace qor::copilot {

using nlohmann::json;

const std::vector<std::string_view>& devtools_methods() {
  static const std::vector<std::string_view> methods = {
      "Runtime.evaluate",       "Input.insertText",
      "Input.dispatchKeyEvent", "Emulation.setFocusEmulationEnabled",
      "DOM.getDocument",        "DOM.querySelectorAll",
      "DOM.setFileInputFiles",  "Browser.setDownloadBehavior",
      "Page.captureScreenshot",
  };
  return methods;
}

bool is_supported_devtools_method(std::string_view method) {
  const auto& methods = devtools_methods();
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

std::string unsupported_devtools_method_text(std::string_view method) {
  return "unsupported DevTools method: " + std::string(method);
}

// The reply text goes in as a JSON string even when it is JSON itself, so a reader has to parse
// twice to reach its fields.
std::string call_result_json(const DevtoolsReply& reply) {
  base::JsonWriter w;
  w.begin_object().key("ok").boolean(reply.ok).key("result").string(reply.text).end_object();
  return std::move(w).take();
}

namespace {

std::string_view javascript_type(const json& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "boolean";
  return "object";  // null, arrays and records are all objects to the page
}

}  // namespace

// The text 42 gives {"result":{"type":"number","value":42}}. Text that is not JSON, the empty text
// included, gives type undefined and no value.
std::string evaluate_result_json(std::string_view value_json) {
  json value = json::parse(value_json, nullptr, /*allow_exceptions=*/false);
  json result = json::object();
  if (value.is_discarded()) {
    result["type"] = "undefined";
  } else {
    // The type must be read before the value is moved away on the next line.
    result["type"] = javascript_type(value);
    result["value"] = std::move(value);
  }
  return base::json_compact(json{{"result", std::move(result)}});
}

std::string evaluate_exception_json(std::string_view message) {
  return base::json_compact(
      json{{"exceptionDetails", {{"text", "Uncaught"}}},
           {"result", {{"type", "object"}, {"description", std::string(message)}}}});
}

// JSON cannot carry raw bytes, hence the base64.
std::string screenshot_result_json(std::string_view png_bytes) {
  base::JsonWriter w;
  w.begin_object().key("data").string(base::base64_encode(png_bytes)).end_object();
  return std::move(w).take();
}

std::string document_result_json(long long root_node_id) {
  base::JsonWriter w;
  w.begin_object().key("root").begin_object().key("nodeId").number(root_node_id);
  w.end_object().end_object();
  return std::move(w).take();
}

std::string query_result_json(const std::vector<long long>& node_ids) {
  base::JsonWriter w;
  w.begin_object().key("nodeIds").begin_array();
  for (long long id : node_ids) w.number(id);
  w.end_array().end_object();
  return std::move(w).take();
}

namespace {

// Editing commands a key event may ask for. Only what typing into the composer needs: a page
// command cannot run arbitrary editor commands (paste from the clipboard, for one) this way.
constexpr std::string_view kEditingCommands[] = {"selectAll"};

// A bit to mask with, not a number to compare: 10 & 2 is 2, so Control is seen when other
// modifiers are held too, while 8 & 2 is 0.
constexpr int kControlModifier = 2;

}  // namespace

// On failure it writes a sentence to *error, which must not be null, and returns nothing. A
// modifiers, key or windowsVirtualKeyCode value of the wrong JSON type is passed over, but a bad
// "type" or "commands" refuses the whole event.
std::optional<KeyEventPlan> plan_key_event(std::string_view params_json, std::string* error) {
  json params = json::parse(params_json, nullptr, /*allow_exceptions=*/false);
  if (!params.is_object()) {
    *error = "Input.dispatchKeyEvent takes a JSON object of parameters";
    return std::nullopt;
  }
  auto type = params.find("type");
  if (type == params.end() || !type->is_string()) {
    *error = "Input.dispatchKeyEvent needs a type";
    return std::nullopt;
  }
  KeyEventPlan plan;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "rawKeyDown" || kind == "keyDown") {
    plan.action = KeyAction::press;
  } else if (kind == "keyUp") {
    plan.action = KeyAction::release;
  } else if (kind == "char") {
    // Enter is sent as rawKeyDown, char and keyUp, so treating char as a press would press the key
    // twice.
    plan.action = KeyAction::none;
  } else {
    *error = "unknown key event type: " + kind;
    return std::nullopt;
  }
  if (auto m = params.find("modifiers"); m != params.end() && m->is_number_integer()) {
    plan.control = (m->get<long long>() & kControlModifier) != 0;
  }
  if (auto k = params.find("key"); k != params.end() && k->is_string()) plan.key = *k;
  if (auto c = params.find("windowsVirtualKeyCode"); c != params.end() && c->is_number_integer()) {
    plan.windows_key_code = c->get<int>();
  }
  if (auto c = params.find("commands"); c != params.end()) {
    if (!c->is_array()) {
      *error = "Input.dispatchKeyEvent commands must be a list of texts";
      return std::nullopt;
    }
    // One unknown name refuses the whole event, so a returned plan never carries just part of a
    // command list.
    for (const auto& command : *c) {
      if (!command.is_string()) {
        *error = "Input.dispatchKeyEvent commands must be a list of texts";
        return std::nullopt;
      }
      const auto& name = command.get_ref<const std::string&>();
      if (std::find(std::begin(kEditingCommands), std::end(kEditingCommands), name) ==
          std::end(kEditingCommands)) {
        *error = "unsupported editing command: " + name;
        return std::nullopt;
      }
      plan.commands.push_back(name);
    }
  }
  return plan;
}

}  // namespace qor::copilot
