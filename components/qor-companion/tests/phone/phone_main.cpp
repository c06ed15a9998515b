// A phone and its relay for end-to-end tests of the real program: the relay stand-in on
// 127.0.0.1 (a free port, or the one `--port=N` names, so a restarted relay keeps its address) with
// a simulated phone behind it. It prints "relay URL" first, then one line per text the desk sends:
//   desk TEXT                      anything that is not a frame to this phone (hello, pings…)
//   frame EPOCH CTR MESSAGE        a frame to this phone, opened (MESSAGE is the inner JSON)
//   unopened EPOCH CTR             a frame to this phone that does not open
// and reads commands on standard input, one a line:
//   pair OFFER_JSON                answers the pairing offer; prints "sas CODE" and "device ID"
//   request ID METHOD PARAMS_JSON  seals a request to the desk
//   replay                         sends the last request again, byte for byte
//   epoch                          starts a new epoch of the phone's own
//   close                          closes the desk's relay connection (the desk redials)
//   quit

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "phone_sim.h"
#include "relay_standin.h"

namespace {

using namespace qor::companion;
using nlohmann::json;

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  const std::string port_flag = "--port=";
  if (argc > 1 && std::string(argv[1]).rfind(port_flag, 0) == 0)
    port = std::strtoul(argv[1] + port_flag.size(), nullptr, 10);
  if (port > 65535) {
    std::fputs("the port must be a number below 65536\n", stderr);
    return 2;
  }
  testing::RelayStandIn relay(false, static_cast<unsigned short>(port));
  testing::PhoneSim phone;
  std::mutex phone_mutex;
  say("relay " + relay.url());

  bool running = true;
  std::thread reader([&] {
    while (running) {
      auto text = relay.next_text(std::chrono::milliseconds(200));
      if (!text) continue;
      auto wire = wire_decode(*text);
      const Envelope* frame = wire ? std::get_if<Envelope>(&*wire) : nullptr;
      if (frame == nullptr || frame->to != phone.id) {
        say("desk " + *text);
        continue;
      }
      std::optional<CompanionMessage> message;
      {
        std::lock_guard lock(phone_mutex);
        message = phone.open(*frame);
      }
      std::string at = std::to_string(frame->epoch) + " " + std::to_string(frame->ctr);
      say(message ? "frame " + at + " " + message_encode(*message) : "unopened " + at);
    }
  });

  std::string last_request;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (verb == "pair") {
      json offer = json::parse(rest, nullptr, false);
      if (!offer.is_object()) {
        say("error the offer is not JSON");
        continue;
      }
      PairRequest answer;
      {
        std::lock_guard lock(phone_mutex);
        answer = phone.answer({offer.value("install", ""), offer.value("pk", ""),
                               offer.value("ots", ""), offer.value("relay", "")});
      }
      relay.send(wire_encode(answer));
      say("sas " + phone.keys.sas);
      say("device " + phone.id);
    } else if (verb == "request") {
      std::istringstream more(rest);
      std::uint64_t id = 0;
      std::string method, params;
      more >> id >> method;
      std::getline(more >> std::ws, params);
      json args = json::parse(params.empty() ? "{}" : params, nullptr, false);
      {
        std::lock_guard lock(phone_mutex);
        last_request = phone.request(id, method, args.is_discarded() ? json::object() : args);
      }
      relay.send(last_request);
    } else if (verb == "replay") {
      relay.send(last_request);
    } else if (verb == "epoch") {
      std::lock_guard lock(phone_mutex);
      phone.next_epoch();
    } else if (verb == "close") {
      relay.close_newest();
    } else if (verb == "quit") {
      break;
    }
  }
  running = false;
  reader.join();
  return 0;
}
