/*
 * Holds the JavaScript that gives the page its bridge to the program, and fills in its
 * placeholders for one window. A call travels as JSON text through the message handler, and the
 * first character of the answer tells whether it is a value, a failure or the name of a parked
 * reply to fetch. Events come the other way, through a delivery function that runs the registered
 * listeners.
 */
#include "gtk/bridge_script.h"

#include "core/parked_replies.h"

namespace qor::shell::gtk {
namespace {

// The early return keeps frames and a second injection from defining the bridge again. Each
// listen() wraps its handler in a new function, so one handler registered twice runs twice and is
// removed one at a time. Delivery walks a copy of the set, and a throwing listener is reported
// from a timer so the rest still run.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__QOR__) return;
  const key = '@KEY@';
  const channel = window.webkit.messageHandlers.qor;
  const listeners = new Map();

  // A large answer is read from the page's own origin by the name the reply gives: the window
  // hands it over once, and frees it as soon as it has been read.
  const lost = 'The answer was no longer waiting to be read.';
  const fetchOwn = window.fetch.bind(window);
  const fetchParked = (name) =>
    fetchOwn('qor://localhost@PARKED@' + name).then(
      (response) => {
        if (!response.ok) throw lost;
        return response.json();
      },
      () => {
        throw lost;
      },
    );

  const invoke = (cmd, args) => {
    const message = { key, cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
    else message.args = args === undefined ? {} : args;
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(text).then((answer) => {
      if (answer[0] === '2') return fetchParked(answer.slice(1));
      const value = answer.length > 1 ? JSON.parse(answer.slice(1)) : null;
      if (answer[0] === '1') return value;
      throw value;
    });
  };

  const listen = (event, handler) => {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  };

  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const fixed = { enumerable: false, configurable: false, writable: false };
  const anthropicBaseUrl = '@ANTHROPIC@';
  const bridge = anthropicBaseUrl ? { invoke, listen, anthropicBaseUrl } : { invoke, listen };
  Object.defineProperty(window, '__QOR__', { ...fixed, value: Object.freeze(bridge) });
  Object.defineProperty(window, '__QOR_DELIVER__', { ...fixed, value: deliver });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view key, std::string_view anthropic_base_url) {
  // Each placeholder must stay in the script: replace() throws when find() gives no position.
  std::string script(kScript);
  // Z85 has no quote or backslash, so the key sits in a single-quoted literal as it is.
  script.replace(script.find("@KEY@"), 5, key);
  // An empty address leaves an empty literal, which is false in JavaScript, so the property is
  // left out.
  script.replace(script.find("@ANTHROPIC@"), 11, anthropic_base_url);
  script.replace(script.find("@PARKED@"), 8, kParkedReplyPath);
  return script;
}

}  // namespace qor::shell::gtk
