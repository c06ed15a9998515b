#!/usr/bin/env python3
"""A stand-in for php with Xdebug, for the PHP debug adapter's tests.

Started as php is: `-r CODE` is the adapter's check whether Xdebug is loaded; otherwise it
connects to the port in -dxdebug.client_port=N and answers DBGp commands with replies recorded
from Xdebug 3.2 on the script tests/fixtures/php/total.php. FAKE_XDEBUG picks the behaviour:

  script     the recorded session (the default)
  exception  every step stops on an uncaught Error
  malformed  the first answer after the greeting is not XML
  drop       the connection closes at the first step while php stays running
  silent     never connects
  noxdebug   the check says Xdebug is not loaded

Every process appends its pid to the file FAKE_XDEBUG_PIDS, so a test can tell whether any is
left, and the name of every DBGp command it reads to FAKE_XDEBUG_COMMANDS.
"""

import base64
import os
import socket
import sys
import time

MODE = os.environ.get("FAKE_XDEBUG", "script")
NS = 'xmlns="urn:debugger_protocol_v1" xmlns:xdebug="https://xdebug.org/dbgp/xdebug"'
FILE = "file:///srv/app/total.php"


def note_pid():
    pids = os.environ.get("FAKE_XDEBUG_PIDS")
    if pids:
        with open(pids, "a") as out:
            out.write(f"{os.getpid()}\n")


def note_command(name):
    commands = os.environ.get("FAKE_XDEBUG_COMMANDS")
    if commands:
        with open(commands, "a") as out:
            out.write(f"{name}\n")


def frame(xml):
    data = ('<?xml version="1.0" encoding="iso-8859-1"?>\n' + xml).encode()
    return str(len(data)).encode() + b"\0" + data + b"\0"


def response(command, tx, attrs="", inner=""):
    return frame(f'<response {NS} command="{command}" transaction_id="{tx}"{attrs}>{inner}</response>')


def stop_at(command, tx, line, exception=None):
    message = f'<xdebug:message filename="{FILE}" lineno="{line}"></xdebug:message>'
    if exception:
        message = (f'<xdebug:message filename="{FILE}" lineno="{line}" exception="Error">'
                   f"<![CDATA[{exception}]]></xdebug:message>")
    return response(command, tx, ' status="break" reason="ok"', message)


LOCALS = (
    '<property name="$i" fullname="$i" type="int"><![CDATA[3]]></property>'
    '<property name="$items" fullname="$items" type="array" children="1" numchildren="3" page="0" pagesize="32">'
    '<property name="0" fullname="$items[0]" type="int"><![CDATA[1]]></property>'
    '<property name="1" fullname="$items[1]" type="int"><![CDATA[2]]></property>'
    '<property name="2" fullname="$items[2]" type="int"><![CDATA[3]]></property></property>'
    '<property name="$o" fullname="$o" type="object" classname="stdClass" children="1" numchildren="2" page="0" pagesize="32">'
    '<property name="name" fullname="$o-&gt;name" facet="public" type="string" size="1" encoding="base64"><![CDATA[eA==]]></property>'
    '<property name="list" fullname="$o-&gt;list" facet="public" type="array" children="1" numchildren="1"></property></property>'
    '<property name="$total" fullname="$total" type="int"><![CDATA[6]]></property>'
)
ITEMS = (
    '<property name="$items" fullname="$items" type="array" children="1" numchildren="3" page="0" pagesize="32">'
    '<property name="0" fullname="$items[0]" type="int"><![CDATA[1]]></property>'
    '<property name="1" fullname="$items[1]" type="int"><![CDATA[2]]></property>'
    '<property name="2" fullname="$items[2]" type="int"><![CDATA[3]]></property></property>'
)


def parse(line):
    words = line.split(" ")
    name = words[0]
    tx = words[words.index("-i") + 1]
    return name, tx, line


def main():
    note_pid()
    args = sys.argv[1:]
    if "-r" in args:
        sys.exit(3 if MODE == "noxdebug" else 0)
    if MODE == "silent":
        time.sleep(60)
        return
    port = next(int(a.split("=", 1)[1]) for a in args if a.startswith("-dxdebug.client_port="))
    conn = socket.create_connection(("127.0.0.1", port))
    conn.sendall(frame(f'<init {NS} fileuri="{FILE}" language="PHP" protocol_version="1.0" appid="1">'
                       '<engine version="3.2.0"><![CDATA[Xdebug]]></engine></init>'))
    line = 2
    buffer = b""
    while True:
        data = conn.recv(65536)
        if not data:
            return
        buffer += data
        while b"\0" in buffer:
            raw, buffer = buffer.split(b"\0", 1)
            name, tx, text = parse(raw.decode())
            note_command(name)
            if MODE == "malformed":
                conn.sendall(frame("<response <not xml"))
                continue
            if name in ("step_into", "step_over", "step_out", "run") and MODE == "drop":
                conn.close()
                time.sleep(60)
                return
            if name in ("feature_set", "stdout"):
                conn.sendall(response(name, tx, ' success="1"'))
            elif name == "breakpoint_set":
                conn.sendall(response(name, tx, ' id="101"'))
            elif name in ("step_into", "step_over", "step_out"):
                if MODE == "exception":
                    conn.sendall(stop_at(name, tx, 9, "Call to undefined function nope()"))
                else:
                    conn.sendall(stop_at(name, tx, line))
                    line += 1
            elif name == "run":
                if line > 100:
                    conn.sendall(response(name, tx, ' status="stopped" reason="ok"'))
                    conn.close()
                    sys.stderr.write("fake php ended\n")
                    return
                out = base64.b64encode(b"total: 6\n").decode()
                conn.sendall(frame(f'<stream {NS} type="stdout" encoding="base64"><![CDATA[{out}]]></stream>'))
                conn.sendall(response(name, tx, ' status="stopping" reason="ok"'))
                line = 1000
            elif name == "stack_get":
                conn.sendall(response(name, tx, "", f'<stack where="{{main}}" level="0" type="file" filename="{FILE}" lineno="{line - 1}"></stack>'))
            elif name == "context_names":
                conn.sendall(response(name, tx, "", '<context name="Locals" id="0"></context><context name="Superglobals" id="1"></context>'))
            elif name == "context_get":
                conn.sendall(response(name, tx, ' context="0"', LOCALS))
            elif name == "property_get" and '"$items"' in text:
                conn.sendall(response(name, tx, "", ITEMS))
            else:
                conn.sendall(response(name, tx, "", f'<error code="4"><message><![CDATA[unimplemented command {name}]]></message></error>'))


if __name__ == "__main__":
    main()
