#!/usr/bin/env python3
"""A stand-in for the desktop's screen-cast portal on the session bus, for the tests.

Owns org.freedesktop.portal.Desktop and answers the ScreenCast calls as the desktop's portal does,
each request through its Request object's Response signal. Behind it runs a private PipeWire daemon
(its socket in a temporary folder); each granted Start makes a video source node there showing a
solid colour and names it, OpenPipeWireRemote hands over a socket connected to that daemon, and
every stream that connects to the daemon is linked to the newest node, as the desktop's session
manager would. Closing the session takes its node away.

    stand_in_portal.py [--colour RRGGBB] [--answer granted|cancelled|failed|silent]
                       [--source-types N] [--cursor-modes N] [--version N]

Prints one JSON line a happening to standard output: {"ready": true} once the name is owned, then {"call": NAME, ...} for each call. Lines on standard input change
it while it runs: "answer granted|cancelled|failed|silent" (how Start answers), "close" (the system
ends every session, as its own stop control does). It ends when standard input closes.
"""

import argparse
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import signal
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
NODE_NAME = "trelvo-stand-in-screen"

INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

PIPEWIRE_CONF = """
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-access args = { } }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
]
context.objects = [
  { factory = metadata args = { metadata.name = default } }
  { factory = spa-node-factory
    args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } }
]
"""


def die_with_parent():
    # The daemon ends with this process, however this one ends.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def say(**fields):
    print(json.dumps(fields), flush=True)


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class PipeWire:
    """The private daemon, the coloured node and the links to whatever stream connects."""

    def __init__(self, colour):
        self.dir = tempfile.mkdtemp(prefix="trelvo-stand-in-pipewire-")
        self.env = dict(os.environ, PIPEWIRE_RUNTIME_DIR=self.dir)
        conf = os.path.join(self.dir, "daemon.conf")
        with open(conf, "w") as f:
            f.write(PIPEWIRE_CONF)
        self.log = open(os.path.join(self.dir, "daemon.log"), "w")
        self.daemon = subprocess.Popen(["pipewire", "-c", conf], env=self.env, stdout=self.log, stderr=self.log,
                                       preexec_fn=die_with_parent)
        self.socket = os.path.join(self.dir, "pipewire-0")
        deadline = time.time() + 20
        while not os.path.exists(self.socket):
            if self.daemon.poll() is not None or time.time() > deadline:
                self.stop()
                raise SystemExit("the PipeWire daemon did not start")
            time.sleep(0.05)
        # pipewiresink of this process connects to the private daemon.
        os.environ["PIPEWIRE_RUNTIME_DIR"] = self.dir
        self.colour = colour
        self.serial = 0
        self.nodes = {}  # node id -> (pipeline, output port id)
        self.newest_port = None
        self.linked = set()
        GLib.timeout_add(150, self.link_new_streams)

    def start_node(self):
        """A new video source node, as the portal makes one for each share; answers its id."""
        self.serial += 1
        name = f"{NODE_NAME}-{self.serial}"
        pipeline = Gst.parse_launch(
            f"videotestsrc is-live=true pattern=solid-color foreground-color=0xff{self.colour} "
            "! video/x-raw,format=BGRx,width=640,height=360,framerate=30/1 "
            f'! pipewiresink mode=provide client-name=stand-in stream-properties="props,media.class=Video/Source,node.name={name}"'
        )
        pipeline.set_state(Gst.State.PLAYING)
        deadline = time.time() + 20
        while True:
            node, port = self.find_node(name)
            if node is not None and port is not None:
                break
            if time.time() > deadline:
                raise SystemExit("the stand-in's video node did not appear")
            time.sleep(0.1)
        self.nodes[node] = pipeline
        self.newest_port = port
        return node

    def stop_node(self, node):
        pipeline = self.nodes.pop(node, None)
        if pipeline is not None:
            pipeline.set_state(Gst.State.NULL)

    def pw(self, *args):
        try:
            return subprocess.run(["pw-link", *args], env=self.env, capture_output=True, text=True, timeout=5).stdout
        except subprocess.TimeoutExpired:
            return ""

    def find_node(self, name):
        try:
            dump = json.loads(subprocess.run(["pw-dump"], env=self.env, capture_output=True, text=True, timeout=5).stdout or "[]")
        except (subprocess.TimeoutExpired, ValueError):
            return None, None
        node = port = None
        for obj in dump:
            props = (obj.get("info") or {}).get("props") or {}
            if obj.get("type", "").endswith(":Node") and props.get("node.name") == name:
                node = obj["id"]
        for obj in dump:
            info = obj.get("info") or {}
            props = info.get("props") or {}
            if node is not None and obj.get("type", "").endswith(":Port") and props.get("node.id") == node and info.get("direction") == "output":
                port = obj["id"]
        return node, port

    def link_new_streams(self):
        # `pw-link -I -i` lists input ports as "ID node:port"; every one is a stream of a client,
        # linked to the node of the newest share.
        if self.newest_port is None:
            return True
        listed = set()
        for line in self.pw("-I", "-i").splitlines():
            parts = line.split()
            if not parts or not parts[0].isdigit():
                continue
            listed.add(parts[0])
            if parts[0] in self.linked:
                continue
            self.pw(str(self.newest_port), parts[0])
            self.linked.add(parts[0])
            say(linked=parts[0])
        # The daemon gives the ids of ports that went to new ones.
        self.linked &= listed
        return True

    def remote(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.socket)
        return s

    def stop(self):
        for node in list(getattr(self, "nodes", {})):
            self.stop_node(node)
        self.daemon.terminate()
        try:
            self.daemon.wait(5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class Portal:
    def __init__(self, bus, pipewire, answer, offer):
        self.offer = offer
        self.bus = bus
        self.pipewire = pipewire
        self.answer = answer
        self.sessions = {}  # path -> registration id
        self.session_nodes = {}  # path -> the node of its share
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION).interfaces[0]
        bus.register_object(PATH, info.interfaces[0], self.on_call, self.on_property, None)

    def on_property(self, bus, sender, path, interface, name):
        return GLib.Variant("u", self.offer[name]) if name in self.offer else None

    def respond(self, sender, token, code, results):
        path = f"{PATH}/request/{sender_part(sender)}/{token}"
        # After the method's own answer, as the portal does.
        GLib.idle_add(lambda: (self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                                    GLib.Variant("(ua{sv})", (code, results))), False)[1])
        return path

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "CreateSession":
            options = args[0]
            session = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
            self.sessions[session] = bus.register_object(session, self.session_info, self.on_session_call, None, None)
            say(call=method, session=session)
            handle = self.respond(sender, options["handle_token"], 0, {"session_handle": GLib.Variant("s", session)})
            return invocation.return_value(GLib.Variant("(o)", (handle,)))
        if method == "SelectSources":
            session, options = args
            say(call=method, types=options.get("types"), multiple=options.get("multiple"), cursor_mode=options.get("cursor_mode"))
            handle = self.respond(sender, options["handle_token"], 0, {})
            return invocation.return_value(GLib.Variant("(o)", (handle,)))
        if method == "Start":
            session, parent, options = args
            say(call=method, answer=self.answer)
            path = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
            if self.answer == "granted":
                node = self.pipewire.start_node()
                self.session_nodes[session] = node
                streams = [(node, {"source_type": GLib.Variant("u", 1), "size": GLib.Variant("(ii)", (640, 360))})]
                self.respond(sender, options["handle_token"], 0, {"streams": GLib.Variant("a(ua{sv})", streams)})
            elif self.answer == "cancelled":
                self.respond(sender, options["handle_token"], 1, {})
            elif self.answer == "failed":
                self.respond(sender, options["handle_token"], 2, {})
            return invocation.return_value(GLib.Variant("(o)", (path,)))
        if method == "OpenPipeWireRemote":
            remote = self.pipewire.remote()
            fds = Gio.UnixFDList.new()
            index = fds.append(remote.fileno())
            remote.close()
            say(call=method)
            return invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_session_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "Close":
            say(call="Close", session=path)
            self.drop(path)
        invocation.return_value(None)

    def drop(self, path):
        node = self.session_nodes.pop(path, None)
        if node is not None:
            self.pipewire.stop_node(node)
        registration = self.sessions.pop(path, None)
        if registration is not None:
            self.bus.unregister_object(registration)

    def close_all(self):
        for path in list(self.sessions):
            self.bus.emit_signal(None, path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
            say(closed=path)
            self.drop(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--colour", default="20c040")
    parser.add_argument("--answer", default="granted", choices=["granted", "cancelled", "failed", "silent"])
    parser.add_argument("--source-types", type=int, default=3)
    parser.add_argument("--cursor-modes", type=int, default=3)
    parser.add_argument("--version", type=int, default=4)
    options = parser.parse_args()
    offer = {"AvailableSourceTypes": options.source_types, "AvailableCursorModes": options.cursor_modes, "version": options.version}
    Gst.init(None)
    pipewire = PipeWire(options.colour)
    try:
        serve(pipewire, options, offer)
    finally:
        pipewire.stop()


def serve(pipewire, options, offer):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus, pipewire, options.answer, offer)

    def owned(*_):
        say(ready=True)

    def lost(*_):
        print("stand-in portal: the name is owned by another", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, PORTAL, Gio.BusNameOwnerFlags.NONE, owned, lost)
    bus.connect("closed", lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (loop.quit(), False)[1])

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "answer" and words[1] in ("granted", "cancelled", "failed", "silent"):
            portal.answer = words[1]
            say(answer=words[1])
        elif words == ["close"]:
            portal.close_all()
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
    loop.run()


if __name__ == "__main__":
    main()
