/*
 * Turns a caller's JavaScript expression into a script for the page, and the page's answer into
 * one JSON record with ok, kind, value and route. The script from wrap_eval_expression catches its
 * own run-time errors and returns a JSON string. eval_result_json reads that string directly;
 * eval_reply_json first takes it out of a DevTools reply, then passes it on. Every outcome leaves
 * through record, so failures have the same shape as results.
 */
#include "qor/copilot/eval_wrapper.h"

#include <nlohmann/json.hpp>

#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::copilot {

using nlohmann::json;

// The text lands inside parentheses, so it must be one expression, not statements. For `1+1` the
// page returns ok true, kind "number", value "2". A node list shows its full length, then at most
// kShownItems entries. A syntax error stops the whole script before its own catch exists, which is
// why eval_reply_json looks for exceptionDetails.
std::string wrap_eval_expression(std::string_view expression) {
  const std::string limit = std::to_string(kShownLimit);
  const std::string items = std::to_string(kShownItems);
  // The line feed before ")" keeps a trailing line comment in the expression from eating it.
  return "(() => { const one = (n) => (n && typeof n.outerHTML === 'string') ? n.outerHTML : "
         "(n && n.nodeName) ? String(n.nodeName) : String(n); "
         "const show = (v) => { if (v === undefined) return 'undefined'; if (v === null) return "
         "'null'; if (typeof v === 'string') return v; "
         "if (typeof v === 'object' && typeof v.nodeType === 'number') return one(v); "
         "if (typeof v === 'object' && typeof v.length === 'number' && typeof v.item === "
         "'function') { const out = []; for (let i = 0; i < Math.min(v.length, " +
         items +
         "); i++) out.push(one(v.item(i))); return '(' + v.length + ') ' + out.join('\\n'); } "
         "if (typeof v === 'object') { try { return JSON.stringify(v); } catch (e) { return "
         "String(v); } } return String(v); }; "
         "try { const value = (" +
         std::string(base::utf8_trim(expression)) +
         "\n); let text = show(value); if (text.length > " + limit + ") text = text.slice(0, " +
         limit + ") + '\\n... truncated at " + limit +
         " characters'; return JSON.stringify({ok: true, kind: typeof value, value: text}); } "
         "catch (e) { return JSON.stringify({ok: false, kind: 'error', value: (e && e.message) ? "
         "String(e.message) : String(e)}); } })()";
}

namespace {

std::string record(bool ok, std::string_view kind, std::string_view value, std::string_view route) {
  base::JsonWriter w;
  w.begin_object().key("ok").boolean(ok).key("kind").string(kind).key("value").string(value);
  w.key("route").string(route).end_object();
  return std::move(w).take();
}

}  // namespace

std::string eval_result_json(std::string_view text, std::string_view route) {
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A failed parse gives a discarded value, which is no object either, so an answer such as
  // no-bridge is handed back whole as the error text.
  if (!parsed.is_object() || !parsed.contains("ok")) return record(false, "error", text, route);
  const json& ok = parsed["ok"];
  const json& kind = parsed.contains("kind") ? parsed["kind"] : json();
  const json& value = parsed.contains("value") ? parsed["value"] : json();
  // Only a real boolean true counts as success; the number 1 or the string "true" gives ok false.
  return record(ok.is_boolean() && ok.get<bool>(),
                kind.is_string() ? kind.get_ref<const std::string&>() : "unknown",
                value.is_string() ? value.get_ref<const std::string&>() : "", route);
}

std::string eval_reply_json(std::string_view reply_text) {
  json reply = json::parse(reply_text, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) return record(false, "error", reply_text, "cdp");
  if (reply.is_object() && reply.contains("exceptionDetails")) {
    std::string message = "the expression could not be parsed";
    const json& details = reply["exceptionDetails"];
    // The description names the error itself, while the text in the details is often just
    // "Uncaught", so it serves as second choice.
    if (reply.contains("result") && reply["result"].is_object() &&
        reply["result"].contains("description") && reply["result"]["description"].is_string()) {
      message = reply["result"]["description"];
    } else if (details.is_object() && details.contains("text") && details["text"].is_string()) {
      message = details["text"];
    }
    return record(false, "error", message, "cdp");
  }
  if (reply.is_object() && reply.contains("result") && reply["result"].is_object() &&
      reply["result"].contains("value") && reply["result"]["value"].is_string()) {
    // The value is JSON inside JSON: the reply held it as a string, and it is parsed a second time
    // here.
    return eval_result_json(reply["result"]["value"].get_ref<const std::string&>(), "cdp");
  }
  return record(false, "error", reply_text, "cdp");
}

}  // namespace qor::copilot
