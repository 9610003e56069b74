"""What pages can make `tervola view` spend, and what they can make it do.

Runs the built program (TERVOLA_TOOL) on the virtual amplifier and talks to
it as a page does, over its WebSocket on 127.0.0.1: pages that never read,
idle connections under a low descriptor limit, and requests that arrive
together in one write.
"""
import json
import os
import re
import resource
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import websocket

TOOL = os.environ.get("TERVOLA_TOOL", "tervola")
TICKS = os.sysconf("SC_CLK_TCK")
# The sanitizers hold freed memory back: the tool's size is theirs.
SANITIZED = os.environ.get("TERVOLA_SANITIZED") == "1"


class View:
    """The tool serving a folder, its address read from its output."""

    def __init__(self, folder, *options, virtual="", descriptors=None):
        def limits():
            if descriptors is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE,
                                   (descriptors, descriptors))
        self.process = subprocess.Popen(
            [TOOL, "view", "--no-browser", "--dir", folder, *options],
            env=dict(os.environ, TERVOLA_VIRTUAL=virtual),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            preexec_fn=limits)
        line = self.process.stdout.readline()
        found = re.match(r"view: http://([^/]+)/#token=(\w+)$", line)
        if not found:
            self.process.kill()
            raise AssertionError("no address: %r %s" %
                                 (line, self.process.communicate()[1]))
        self.host, self.token = found.groups()

    def connect(self, receive_buffer=None):
        options = ()
        if receive_buffer:
            options = ((socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer),)
        return websocket.create_connection(
            "ws://%s/socket" % self.host, origin="http://" + self.host,
            subprotocols=["tervola", "tervola.token." + self.token],
            sockopt=options, timeout=30)

    def proc(self, name):
        with open("/proc/%d/%s" % (self.process.pid, name)) as file:
            return file.read()

    def resident_kb(self):
        return int(re.search(r"VmRSS:\s+(\d+)", self.proc("status"))[1])

    def cpu_seconds(self):
        # utime and stime, after the command name in parentheses.
        fields = self.proc("stat").rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            _, errors = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        return self.process.returncode, errors

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def next_text(page, wanted, timeout=60):
    """The page's next text message for which `wanted` holds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        opcode, data = page.recv_data()
        if opcode == websocket.ABNF.OPCODE_TEXT:
            message = json.loads(data)
            if wanted(message):
                return message
    raise AssertionError("no such message in %d s" % timeout)


def command(**fields):
    return websocket.ABNF.create_frame(
        json.dumps(fields), websocket.ABNF.OPCODE_TEXT).format()


def streaming(message):
    return message["type"] == "state" and message["state"] == "streaming"


def recording(state):
    return lambda m: m["type"] == "recording" and m["state"] == state


def a_second_recorded(message):
    return recording("recording")(message) and message["seconds"] > 1.5


def reply(message):
    return message["type"] == "reply"


def assert_a_second_recorded(test, page):
    """After the page asked for a recording: it starts, runs for more than
    a second, and ends well when the page stops it."""
    started = next_text(page, lambda m: recording("recording")(m) or
                        reply(m))
    test.assertEqual(started["type"], "recording", started)
    next_text(page, a_second_recorded)
    page.send(json.dumps({"cmd": "stop"}))
    stopped = next_text(page, recording("stopped"))
    test.assertTrue(stopped["ok"], stopped["message"])


class ViewTestCase(unittest.TestCase):
    def start(self, *options, **settings):
        self.folder = tempfile.mkdtemp(prefix="tervola-view-")
        view = View(self.folder, *options, **settings)
        self.addCleanup(view.close)
        return view


class SlowPageTest(ViewTestCase):
    def test_pages_that_never_read_are_dropped_and_memory_stays(self):
        view = self.start("--rate", "38400")
        page = view.connect()
        next_text(page, streaming)
        next_text(page, lambda m: m["type"] == "spectrum")
        start_kb = view.resident_kb()
        # Wide traces and a wide spectrum: megabytes a second for each.
        stale = []
        for _ in range(5):
            client = view.connect(receive_buffer=4096)
            client.send(json.dumps({"cmd": "display", "seconds": 1,
                                    "width": 8192}))
            client.send(json.dumps({"cmd": "spectrum", "limit_hz": 1000}))
            stale.append(client)
        largest_kb = start_kb
        until = time.monotonic() + 30
        while time.monotonic() < until:
            largest_kb = max(largest_kb, view.resident_kb())
            # The page that reads is served throughout.
            next_text(page, lambda m: m["type"] == "status", timeout=5)
        print("resident: %d kB at the start, %d kB at most" %
              (start_kb, largest_kb))
        if not SANITIZED:
            self.assertLess(largest_kb - start_kb, 8 * 1024)
        # Each was dropped: what it has not read ends, and nothing follows.
        for client in stale:
            client.sock.settimeout(10)
            deadline = time.monotonic() + 20
            while client.sock.recv(1 << 16):
                self.assertLess(time.monotonic(), deadline, "still served")
        self.assertEqual(view.stop()[0], 0)


class IdleConnectionTest(ViewTestCase):
    def test_idle_connections_under_a_low_limit_leave_the_page_working(self):
        view = self.start(descriptors=40)
        page = view.connect()
        next_text(page, streaming)
        host, port = view.host.rsplit(":", 1)
        idle = [socket.create_connection((host, int(port)))
                for _ in range(200)]
        self.addCleanup(lambda: [connection.close() for connection in idle])
        began, cpu = time.monotonic(), view.cpu_seconds()
        # Long enough for the first idle connections to time out and the
        # next ones to be taken.
        while time.monotonic() < began + 8:
            next_text(page, lambda m: m["type"] == "status")
        share = (view.cpu_seconds() - cpu) / (time.monotonic() - began)
        print("CPU during 200 idle connections: %.0f %% of one core" %
              (100 * share))
        self.assertLess(share, 0.3)
        page.send(json.dumps({"cmd": "record", "name": "idle.bdf"}))
        assert_a_second_recorded(self, page)
        self.assertTrue(os.path.getsize(os.path.join(self.folder, "idle.bdf")))
        self.assertEqual(view.stop()[0], 0)


class PageLimitTest(ViewTestCase):
    def test_a_ninth_page_waits_until_one_of_eight_has_gone(self):
        view = self.start()
        pages = [view.connect() for _ in range(8)]
        with self.assertRaises(websocket.WebSocketBadStatusException) as ninth:
            view.connect()
        self.assertEqual(ninth.exception.status_code, 503)
        pages.pop().close()
        deadline = time.monotonic() + 10
        while True:
            try:
                pages.append(view.connect())
                break
            except websocket.WebSocketBadStatusException:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
        next_text(pages[-1], streaming)
        self.assertEqual(view.stop()[0], 0)


class SplicedRequestTest(ViewTestCase):
    # The library's pauses shortened: twenty measurements take a second.
    VIRTUAL = "timescale=0.05"

    def test_a_recording_asked_with_an_impedance_measurement_is_refused(self):
        view = self.start(virtual=self.VIRTUAL)
        page = view.connect()
        next_text(page, streaming)
        page.sock.sendall(command(cmd="impedance") +
                          command(cmd="record", name="spliced.bdf"))
        refused = next_text(page, lambda m: reply(m) or recording("recording")(m))
        self.assertEqual(refused["type"], "reply")
        self.assertFalse(refused["ok"])
        self.assertRegex(refused["message"], "impedance")
        next_text(page, lambda m: m["type"] == "impedance" and
                  m.get("state") == "done")
        next_text(page, streaming)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(view.stop()[0], 0)

    def test_a_measurement_asked_with_a_recording_is_refused(self):
        view = self.start(virtual=self.VIRTUAL)
        page = view.connect()
        next_text(page, streaming)
        page.sock.sendall(command(cmd="record", name="spliced.bdf") +
                          command(cmd="impedance"))
        next_text(page, recording("recording"))
        refused = next_text(page, lambda m: reply(m) or
                            m["type"] == "impedance")
        self.assertEqual(refused["type"], "reply")
        self.assertFalse(refused["ok"])
        self.assertRegex(refused["message"], "stop the recording")
        # Any page with the token may stop the recording, not only the one
        # that started it.
        other = view.connect()
        next_text(other, a_second_recorded)
        other.send(json.dumps({"cmd": "stop"}))
        stopped = next_text(page, recording("stopped"))
        self.assertTrue(stopped["ok"], stopped["message"])
        self.assertEqual(view.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
