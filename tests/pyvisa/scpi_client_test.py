"""A lab script's view of the SCPI server: pyvisa with its pure-Python backend, over a raw
socket on loopback, against a server on the device simulator.

Run as: /usr/bin/python3 scpi_client_test.py SIM SERVER-KIND SERVER-PROGRAM KORVANDCTL
SERVER-KIND is "panel" (Project1, offscreen) or "headless" (korvand-scpid).
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyvisa

SIM, KIND, SERVER, CTL = sys.argv[1:5]
DEADLINE = 20.0  # seconds: generous, the machine is shared


def wait_for(predicate, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return None


class Simulator:
    """korvand-sim on a pseudo-terminal, its frame log read as it comes."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, "--log", *options], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self.path = self.process.stdout.readline().strip()
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def mark(self):
        with self.lock:
            return len(self.lines)

    def received(self, since=0):
        """The frames received since a mark, by name ("poll", "set voltage 120")."""
        with self.lock:
            found = []
            for at, line in self.lines[since:]:
                match = re.search(r"\brx\s+(?:[0-9A-F]{2} )+\s*(.*)$", line)
                if match:
                    found.append((at, match.group(1).strip()))
            return found

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=DEADLINE)


class Server:
    """Project1 --scpi or korvand-scpid on 127.0.0.1 and a free port, on the simulator."""

    def __init__(self, port_path, *options):
        self.errors = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        if KIND == "panel":
            arguments = [SERVER, "--port", port_path, "--scpi", "127.0.0.1:0", *options]
        else:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            arguments = [SERVER, "--port", port_path, "--listen", "127.0.0.1:0", *options]
        self.process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL,
                                        stderr=self.errors, stdin=subprocess.DEVNULL, env=env)
        self.port = wait_for(self._port)
        if self.port is None:
            raise AssertionError("the server never said where it serves: " + self.said())

    def said(self):
        self.errors.seek(0)
        return self.errors.read()

    def _port(self):
        match = re.search(r"serving SCPI at 127\.0\.0\.1:(\d+)", self.said())
        return int(match.group(1)) if match else None

    def stop(self):
        self.process.terminate()
        return self.process.wait(timeout=DEADLINE)


class ScpiClientTest(unittest.TestCase):
    def start(self, *sim_options, server_options=()):
        self.sim = Simulator(*sim_options)
        self.addCleanup(self.sim.stop)
        self.server = Server(self.sim.path, *server_options)
        self.addCleanup(self.server.stop)
        self.rm = pyvisa.ResourceManager("@py")
        self.addCleanup(self.rm.close)
        self.inst = self.open()

    def open(self):
        inst = self.rm.open_resource(f"TCPIP0::127.0.0.1::{self.server.port}::SOCKET",
                                     read_termination="\n", write_termination="\n",
                                     timeout=int(DEADLINE * 1000))
        self.addCleanup(inst.close)
        return inst

    def set_points_received(self, since=0):
        return [name for _, name in self.sim.received(since) if name.startswith("set ")]

    def test_set_points_switch_and_readings(self):
        self.start()
        self.assertTrue(self.inst.query("*IDN?").startswith("Korvand,V1,0,"))
        # Start-up is done once a poll came; what follows is the remote's doing.
        self.assertTrue(wait_for(lambda: any(n == "poll" for _, n in self.sim.received())))
        mark = self.sim.mark()
        self.inst.write("VOLT 12")
        self.inst.write("CURR 1.5")
        self.assertEqual(self.inst.query("VOLT?"), "12")
        self.assertEqual(self.inst.query("CURR?"), "1.5")
        self.assertEqual(self.inst.query("OUTP?"), "0")
        # Polls go on; the set-points the device hears are still the zeros.
        polls = wait_for(lambda: sum(n == "poll" for _, n in self.sim.received(mark)) >= 2)
        self.assertTrue(polls)
        self.assertTrue(all(n.endswith(" 0") for n in self.set_points_received(mark)))

        mark = self.sim.mark()
        self.inst.write("OUTP ON")
        self.assertEqual(self.inst.query("OUTP?"), "1")
        sent = wait_for(lambda: [n for n in self.set_points_received(mark)
                                 if n in ("set voltage 120", "set current 15")][:2])
        self.assertEqual(sent, ["set voltage 120", "set current 15"])

        # 12 V over the simulator's 10 ohm load: 1.2 A, under the 1.5 A limit.
        wait_for(lambda: self.inst.query("MEAS:VOLT?") == "12.0")
        self.assertEqual(self.inst.query("MEAS:VOLT?"), "12.0")
        self.assertEqual(self.inst.query("MEAS:CURR?"), "1.2")
        self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')
        # A script's tool through the same server, while it serves.
        ctl = subprocess.run([CTL, "--remote", f"127.0.0.1:{self.server.port}", "read"],
                             capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual((ctl.returncode, ctl.stdout), (0, "12.0 V  1.2 A\n"), ctl.stderr)

        self.inst.write("VOLT 30")
        self.assertEqual(self.inst.query("SYST:ERR?"), '-222,"Data out of range"')
        self.assertEqual(self.inst.query("VOLT?"), "12")

        mark = self.sim.mark()
        self.inst.write("*RST")
        self.assertEqual(self.inst.query("OUTP?;VOLT?;CURR?"), "0;0;0")
        zeros = wait_for(lambda: self.set_points_received(mark)[:2])
        self.assertEqual(zeros, ["set voltage 0", "set current 0"])

    def test_a_current_limit_trips_on_an_over_current_reading(self):
        self.start()
        self.assertTrue(wait_for(lambda: any(n == "poll" for _, n in self.sim.received())))
        # 12 V over the 10 ohm load draws 1.2 A: over a 1 A limit.
        self.inst.write("CURR:PROT 1.0")
        self.assertEqual(self.inst.query("CURR:PROT?;:CURR:PROT:STAT?;:CURR:PROT:TRIP?"),
                         "1;1;0")
        self.inst.write("VOLT 12;:CURR 1.5")
        mark = self.sim.mark()
        self.inst.write("OUTP ON")
        off = wait_for(lambda: self.inst.query("OUTP?") == "0")
        self.assertTrue(off, "the output stayed on")
        self.assertEqual(self.inst.query("CURR:PROT:TRIP?;:VOLT:PROT:TRIP?"), "1;0")
        # The switch's "on", the polls' own set-point frames, then the switch's "off".
        sent = self.set_points_received(mark)
        self.assertIn("set voltage 0", sent)
        zero = sent.index("set voltage 0")
        self.assertEqual(sent[:2], ["set voltage 120", "set current 15"])
        self.assertTrue(set(sent[:zero]) <= {"set voltage 120", "set current 15"}, sent)
        self.assertEqual(sent[zero:zero + 2], ["set voltage 0", "set current 0"])
        # The trip followed the first reading taken with the output on: between the "on" and
        # the zeros the device was polled at most twice (the first poll may have been on its
        # way before the set-points).
        frames = [n for _, n in self.sim.received(mark)]
        between = frames[frames.index("set current 15"):frames.index("set voltage 0")]
        self.assertLessEqual(between.count("poll"), 2, frames)
        # It stays off: polls go on and only zeros are sent.
        mark = self.sim.mark()
        self.assertTrue(wait_for(lambda: sum(n == "poll" for _, n in self.sim.received(mark)) >= 3))
        self.assertTrue(all(n.endswith(" 0") for n in self.set_points_received(mark)))
        self.assertEqual(self.inst.query("OUTP?;:CURR:PROT:TRIP?"), "0;1")
        # Switching on is a person's act, and clears the trip; it trips again at once.
        self.inst.write("CURR:PROT:CLE")
        self.assertEqual(self.inst.query("CURR:PROT:TRIP?"), "0")
        self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')

    def test_a_charge_profile_loaded_from_the_sequence_folder_runs_to_its_end(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        with open(os.path.join(folder.name, "charge.csv"), "w") as profile:
            profile.write("# bulk, absorption, a moment of float\n"
                          "voltage,current,output,duration_s,until,ramp\n"
                          "14.4,2.0,on,600,voltage>14.3,\n"
                          "14.4,2.0,on,600,current<0.3,\n"
                          "13.6,1.0,on,1,,\n")
        with open(os.path.join(folder.name, "bad.csv"), "w") as profile:
            profile.write("voltage,current,output,duration_s,until,ramp\n14.4,2,on,-5,,\n")
        self.start("--load", "battery", "--capacity", "0.002", "--internal-ohms", "0.5",
                   server_options=("--sequence-dir", folder.name))
        self.assertEqual(self.inst.query("PROG:STAT?;STEP?"), "STOP;0")
        # Only the folder's own files, and only good ones.
        self.inst.write('PROG:LOAD "../../etc/passwd"')
        self.assertTrue(self.inst.query("SYST:ERR?").startswith('-221,"Settings conflict;'))
        self.inst.write('PROG:LOAD "bad.csv"')
        error = self.inst.query("SYST:ERR?")
        self.assertTrue(error.startswith('-200,"Execution error;bad.csv line 2: '), error)
        self.inst.write('PROG:LOAD "nothing.csv"')
        self.assertTrue(self.inst.query("SYST:ERR?").startswith('-256,"File name not found;'))

        mark = self.sim.mark()
        self.inst.write('PROG:LOAD "charge.csv";STAT RUN')
        self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(self.inst.query("PROG:STAT?;STEP?;:OUTP?"), "RUN;1;1")
        self.assertTrue(wait_for(lambda: self.inst.query("PROG:STEP?") == "2", 60))
        self.assertTrue(wait_for(lambda: self.inst.query("PROG:STAT?") == "STOP", 60))
        self.assertEqual(self.inst.query("OUTP?"), "0")
        sent = self.set_points_received(mark)
        for frame in ("set voltage 144", "set current 20", "set voltage 136", "set current 10"):
            self.assertIn(frame, sent)
        self.assertEqual(sent[-2:], ["set voltage 0", "set current 0"])

    def test_bad_input_nine_clients_and_a_flood_leave_it_polling(self):
        self.start()
        port = self.server.port
        raw = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.addCleanup(raw.close)
        reader = raw.makefile("rb")
        raw.sendall(b"\x00\xff\x13 not a command\n" + b"X" * 5000 + b"\n*IDN?\n")
        self.assertTrue(reader.readline().startswith(b"Korvand,V1,0,"))
        raw.sendall(b"SYST:ERR:COUN?\n")
        self.assertEqual(reader.readline().strip(), b"2")

        clients = [self.open() for _ in range(6)]  # eight with the first two
        for client in clients:
            self.assertEqual(client.query("*OPC?"), "1")
        ninth = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.addCleanup(ninth.close)
        self.assertEqual(ninth.recv(16), b"")  # closed at once
        for client in clients:
            self.assertEqual(client.query("*OPC?"), "1")
        reader.close()  # the socket stays open while a file made from it does
        raw.close()
        for client in clients[:3]:
            client.close()

        answered = [0] * 4

        def served():
            # The server may not have seen the closed ones go yet: until then it refuses.
            inst = self.open()
            inst.timeout = 1000
            try:
                inst.query("*OPC?")
            except (pyvisa.errors.VisaIOError, OSError):
                inst.close()
                return None
            inst.timeout = int(DEADLINE * 1000)
            return inst

        flooders = [wait_for(served) for _ in range(4)]
        self.assertTrue(all(flooders))

        def flood(index):
            inst = flooders[index]
            while time.monotonic() < stop:
                inst.query("FETC:VOLT?;*IDN?")
                answered[index] += 1

        # Four clients asking as fast as they can for six seconds.
        stop = time.monotonic() + 6.0
        mark = self.sim.mark()
        threads = [threading.Thread(target=flood, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        polls = [at for at, name in self.sim.received(mark) if name == "poll"]
        self.assertTrue(all(count > 0 for count in answered), answered)
        # Polls went on all along: no gap anywhere near a second.
        self.assertGreater(len(polls), 10)
        self.assertLess(max(b - a for a, b in zip(polls, polls[1:])), 1.0)
        self.assertEqual(self.inst.query("*IDN?")[:13], "Korvand,V1,0,")

    def test_a_silent_device_answers_not_a_number(self):
        self.start("--silent")
        began = time.monotonic()
        self.assertEqual(self.inst.query("MEAS:VOLT?"), "9.91E37")
        self.assertLess(time.monotonic() - began, DEADLINE)
        self.assertEqual(self.inst.query("SYST:ERR?"), '-230,"Data corrupt or stale"')
        self.assertEqual(self.inst.query("FETC:CURR?"), "9.91E37")

    def test_ending_sends_nothing_and_the_device_keeps_its_set_points(self):
        self.start()
        self.inst.write("VOLT 5;OUTP ON")
        self.assertEqual(self.inst.query("OUTP?"), "1")
        self.assertTrue(wait_for(lambda: "set voltage 50" in self.set_points_received()))
        self.inst.close()
        mark = self.sim.mark()
        self.assertEqual(self.server.stop(), 0)
        self.assertNotIn("set voltage 0", self.set_points_received(mark))

    def test_clients_flooding_and_dropping_while_the_device_vanishes(self):
        link = os.path.join(tempfile.mkdtemp(), "device")
        self.sim = Simulator("--link", link, "--vanish-after", "3", "--vanish-for", "3")
        self.addCleanup(self.sim.stop)
        self.server = Server(link)
        self.addCleanup(self.server.stop)
        port = self.server.port
        stop = time.monotonic() + 10.0
        seen = set()
        lock = threading.Lock()

        def flood(index):
            while time.monotonic() < stop:
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
                        reader = s.makefile("rb")
                        for _ in range(50 + index * 20):
                            s.sendall(b"FETC:VOLT?;:SYST:ERR?\n")
                            line = reader.readline()
                            if not line:
                                break
                            with lock:
                                seen.add(line.split(b";")[-1][:4])
                        # Gone in mid-message, with a query waiting.
                        s.sendall(b"MEAS:VOLT?\nVOLT 1")
                except OSError:
                    time.sleep(0.01)

        threads = [threading.Thread(target=flood, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertIn(b"-240", seen)  # while the device was gone
        # Back: polled again, and readings answered.
        mark = self.sim.mark()
        self.assertTrue(wait_for(lambda: sum(n == "poll" for _, n in self.sim.received(mark)) >= 3))
        self.rm = pyvisa.ResourceManager("@py")
        self.addCleanup(self.rm.close)
        inst = self.open()
        self.assertTrue(wait_for(lambda: inst.query("FETC:VOLT?") != "9.91E37"))
        self.assertEqual(inst.query("OUTP?"), "0")
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
