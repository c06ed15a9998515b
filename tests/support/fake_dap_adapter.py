#!/usr/bin/python3
"""A scripted debug adapter for the debugger bridge's tests.

It speaks the protocol on its standard streams like debugpy's adapter: initialize is answered
with the capabilities, launch only after configurationDone, and the initialized event follows the
launch request. What it does differently comes from fake-dap.json in its working folder; every
message it reads is appended to fake-dap.log there (one JSON text a line), and its pid goes to
fake-dap.pid.

Script keys (all optional):
  silent: true                 never answer anything
  configurationDone: false     answer launch at once and announce no configurationDone
  launchFirst: true            answer launch at once, then send initialized and wait for
                               configurationDone
  launch: {"success": false, "message": "..."}   the launch answer's fields
  afterLaunch: [event bodies]  events sent once the launch is answered: {"event": ..., "body": ...}
  afterConfigurationDone: [events]  events sent once configurationDone is answered
  answers: {command: body}     bodies of later answers
  onDisconnect: [events]       events sent once disconnect is answered
  onStep: [events]             events sent after each continue/next/stepIn/stepOut
  raw: "text"                  written as is once the launch is answered (a broken frame)
  linger: true                 keeps running after its input ends and after disconnect
  debuggee: true               starts a child in a session of its own, as debugpy starts its
                               debuggee; its pid goes to fake-dap.child
"""
import json
import os
import subprocess
import sys
import time

script = {}
if os.path.exists("fake-dap.json"):
    with open("fake-dap.json") as f:
        script = json.load(f)
with open("fake-dap.pid", "w") as f:
    f.write(str(os.getpid()))
if script.get("debuggee"):
    debuggee = subprocess.Popen(["sleep", "1000"], start_new_session=True)
    with open("fake-dap.child", "w") as f:
        f.write(str(debuggee.pid))

out = sys.stdout.buffer
inp = sys.stdin.buffer
seq = [1000]


def send(message):
    seq[0] += 1
    message["seq"] = seq[0]
    data = json.dumps(message).encode()
    out.write(b"Content-Length: " + str(len(data)).encode() + b"\r\n\r\n" + data)
    out.flush()


def event(name, body=None):
    message = {"type": "event", "event": name}
    if body is not None:
        message["body"] = body
    send(message)


def answer(request, body=None, success=True, message=None):
    response = {"type": "response", "request_seq": request["seq"], "command": request["command"],
                "success": success}
    if message is not None:
        response["message"] = message
    if body is not None:
        response["body"] = body
    send(response)


def read_message():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        line = line.rstrip(b"\r\n")
        if not line:
            break
        if line.startswith(b"Content-Length: "):
            length = int(line[16:])
    body = inp.read(length)
    return json.loads(body)


def linger():
    while True:
        time.sleep(1)


pending_launch = None
wants_configuration_done = script.get("configurationDone", True)


def answer_launch(request):
    launch = script.get("launch", {})
    answer(request, success=launch.get("success", True), message=launch.get("message"))
    for item in script.get("afterLaunch", []):
        event(item["event"], item.get("body"))
    if "raw" in script:
        out.write(script["raw"].encode())
        out.flush()


while True:
    message = read_message()
    if message is None:
        break
    with open("fake-dap.log", "a") as log:
        log.write(json.dumps(message) + "\n")
    if script.get("silent"):
        continue
    command = message.get("command")
    if command == "initialize":
        answer(message, {"supportsConfigurationDoneRequest": wants_configuration_done})
    elif command == "launch":
        if script.get("launchFirst"):
            answer_launch(message)
            event("initialized")
            continue
        event("initialized")
        if wants_configuration_done:
            pending_launch = message
        else:
            answer_launch(message)
    elif command == "configurationDone":
        answer(message)
        for item in script.get("afterConfigurationDone", []):
            event(item["event"], item.get("body"))
        if pending_launch is not None:
            answer_launch(pending_launch)
            pending_launch = None
    elif command == "disconnect":
        answer(message)
        for item in script.get("onDisconnect", []):
            event(item["event"], item.get("body"))
        if script.get("linger"):
            linger()
        break
    else:
        answer(message, script.get("answers", {}).get(command))
        if command in ("continue", "next", "stepIn", "stepOut"):
            for item in script.get("onStep", []):
                event(item["event"], item.get("body"))

if script.get("linger"):
    linger()
