#!/usr/bin/env python3
"""kvantometrika and lumo on a real Linux text console: a Debian kernel's VGA
text console (vgacon) under QEMU, with software emulation.

    vga_console_test.py --build-dir BUILD --cache-dir CACHE [--picture PNG]

The guest (guest.py beside this script) boots Debian's kernel with busybox as
init and runs the built programs on /dev/tty1 with TERM=linux, once in the
C.UTF-8 locale and once without a locale. Keys are typed on the emulated PC
keyboard (the monitor's sendkey). At each point below the emulator is stopped
and the screen is read from the emulated VGA text memory, code page 437 code
and attribute byte of every cell, from the display start the CRT controller
holds; the hardware cursor comes from the CRT controller's cursor registers:

- kvantometrika at its prompt "Continue TEST(y/n)?", the next run at its
  prompt after "y", the cleared screen after "n";
- a new kvantometrika at its prompt, and after Ctrl-C there;
- a new kvantometrika after Ctrl-C while its start tune sounds (it ends at
  once, the frame left as it stands);
- lumo's report.

The PC speaker is recorded as the emulator's trace of the writes to the
timer (ports 0x42/0x43: channel 2's mode and divisor) and to the speaker
gate (port 0x61, bits 0 and 1): each tune must be its two notes at the
divisors of the note table (d 1004 and f 847, then a 677 and c 1129), in
square-wave mode, each sounding 122 ticks of 2048/1193180 s and silent 17,
with silence at the prompt, after "n", after Ctrl-C and during lumo; a
Ctrl-C in the start tune cuts its sounding note short, and then nothing sounds. In the
UTF-8 pass the program chooses its sound device itself (no event device of
the speaker exists in the guest, so the console's tone control is its
choice on a virtual console); without a locale KVANTOMETRIKA_SOUND=console
asks for it.

At the first prompt of the UTF-8 pass the emulator's screendump (PNG) is
compared with doc/pictures/linux-console.png cell by cell (the two figures
and the blinking cursor's cell aside), so that the README's picture is never
stale; --picture writes that screendump to a file instead of comparing it
(scripts/make-console-picture makes the README's picture so).

Exit code 0: passed; 1: failed; 77: skipped, only where QEMU cannot run
(no qemu-system-x86_64, or one that cannot start a PC, or a host whose
programs an x86-64 PC cannot run). Python 3 standard library only.
"""

import argparse
import json
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guest  # noqa: E402  (beside this script)

QEMU = "qemu-system-x86_64"
SKIP = 77
BOOT_TIMEOUT = 120     # seconds: a boot takes about 6 s here
RUN_TIMEOUT = 120      # a test run takes about 1 s in the emulator
SETTLE = 0.3           # seconds after the prompt shows, for the end tune's tail
TEXT_MEMORY = 0xB8000  # the colour text mode's memory
ROWS, COLUMNS = 25, 80

# ---------------------------------------------------------------------------
# The expected screens. Rows are written as the user sees them; each shape
# stands for its code page 437 byte below, every other character is the
# ASCII byte of itself. Blanks are 0x20; trailing blanks are cut.

CP437 = {
	"░": 0xB0, "▒": 0xB1, "▓": 0xB2, "║": 0xBA, "╗": 0xBB, "╝": 0xBC,
	"╚": 0xC8, "╔": 0xC9, "═": 0xCD, "█": 0xDB,
}
LIGHT_GREY = 0x07  # light grey on black: every cell of kvantometrika, lumo's banner and blanks
CYAN = 0x03        # cyan on black: lumo's three lines

SPEED = "SSSSSSSS"  # the speed field, columns 28 to 35 of row 20
TIME = "TTTTTTT"    # the time field, columns 59 to 65 of row 20

PROMPT_UTF8 = [
	"                          KVANTOMETRIKA v3.11",
	"                       Floating-point speed test",
	"                        ╔═══════End Test══════╗",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ║░░░░░░██████████░░░░░║",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ╚═════════════════════╝",
	"*********************************************************************",
	"*** Computer *************** Speed ************************ Time ****",
	"486dx4-120mhz         -----  1608   -------------------      4.7  sec",
	"AT&T Globalyst515(dx66) ---  542.1  -------------------      13.8 sec",
	"386dx40+387           -----  2008   -------------------      3.7  sec",
	"386sx33               -----  194.5  -------------------      38.6 sec",
	"Acros 386sx16         -----  112.2  -------------------      66.8 sec",
	"286/12mhz+287         -----  313.2  -------------------      23.9 sec",
	"EpsonPCe+8087         -----  167.5  -------------------      44.8 sec",
	"TurboXt+8087          -----  252.9  -------------------      29.7 sec",
	"Poisk-1(i8088/4.77mhz) ----  5.8    -------------------    1282.3 sec",
	"*********************************************************************",
	"This COMPUTER *************SSSSSSSS             Time(sec.)TTTTTTT",
	"",
	"Continue TEST(y/n)?",
]

# The same without a locale: the ASCII look-alikes in the same cells.
PROMPT_ASCII = [
	"                          KVANTOMETRIKA v3.11",
	"                       Floating-point speed test",
	"                        +=======End Test======+",
	"                        |.....................|",
	"                        |......##########.....|",
	"                        |.....................|",
	"                        +=====================+",
] + PROMPT_UTF8[7:]

# kvantometrika's frame as the timed run begins its steps, in both forms.
FRAME_UTF8 = PROMPT_UTF8[:2] + [
	"                        ╔═══════Start...══════╗",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ║░░░░░░▒▒▒▒▒▒▒▒▒░░░░░░║",
	"                        ║░░░░░░░░░░░░░░░░░░░░░║",
	"                        ╚═════════════════════╝",
]
FRAME_ASCII = PROMPT_UTF8[:2] + [
	"                        +=======Start...======+",
	"                        |.....................|",
	"                        |......:::::::::......|",
	"                        |.....................|",
	"                        +=====================+",
]

LUMO_UTF8 = [
	"",
	"",
	"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
	"░░░░▒ Lumo Utilities v2.0 ▒░░░░",
	"░▒▓Lumo system facts report▓▒░░",
	"░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
	"Version DOS on your PC_:VERSION",
	"DOS RAM on your PC_____:639 Kbite",
	"Type your computer_____:IBM PC/AT",
]

LUMO_ASCII = [
	"",
	"",
	"...............................",
	"....: Lumo Utilities v2.0 :....",
	".:#Lumo system facts report#:..",
	"...............................",
] + LUMO_UTF8[6:]

# lumo's lines in cyan, from column 1 to their last character; all else light grey.
LUMO_CYAN_ROWS = (7, 8, 9)

# The divisors of the tunes' notes in octave 4 and the note's parts in ticks.
START_TUNE = [1004, 847]  # d, f
END_TUNE = [677, 1129]    # a, c
TICK_MS = 2048 / 1193180 * 1000
SOUNDED_MS = 122 * TICK_MS  # 209.40 ms
SILENT_MS = 17 * TICK_MS    # 29.18 ms
# How far a part may be off in the emulator: the guest's timers and the
# emulated port writes come late by a few milliseconds (up to 17 ms seen
# with every core of the host busy). Still a whole note without its silent
# eighth (139 ticks, 238.5 ms), no silence or twice the silence (58.4 ms)
# falls outside.
PART_TOLERANCE_MS = 20.0
# The longest a typed Ctrl-C may take to silence the tone: the key's way
# through the emulated keyboard and the guest's scheduling, with room for a
# busy host; the program itself takes a few milliseconds.
CUT_BOUND_S = 0.25
TUNE_BREAK_ATTEMPTS = 3  # runs to get a Ctrl-C into the start tune on a busy machine
KEY_LATENCY_S = 0.1  # from a key sent to the guest to its kernel taking it; a note begun later was not dropped

failures = []
worst_part_ms = [0.0]  # the largest distance of a note's part from its length, for the test's output


def check(condition, message):
	"""Notes a failure when a condition does not hold; the condition."""
	if not condition:
		failures.append(message)
		print(f"FAILED: {message}", file=sys.stderr)
	return condition


def skip(reason):
	"""Ends the test as skipped, with its reason."""
	print(f"SKIPPED: {reason}")
	sys.exit(SKIP)


def expected_screen(rows, attributes=None):
	"""A screen of literal rows: 25 rows of 80 (code, attribute) cells."""
	screen = []
	for row in range(ROWS):
		text = rows[row] if row < len(rows) else ""
		cells = []
		for column in range(COLUMNS):
			character = text[column] if column < len(text) else " "
			code = CP437.get(character, ord(character))
			if code > 0x7E and character not in CP437:
				raise ValueError(f"no code page 437 byte for {character!r}")
			attribute = attributes(row + 1, column + 1, text) if attributes else LIGHT_GREY
			cells.append((code, attribute))
		screen.append(cells)
	return screen


def lumo_attribute(row, column, text):
	"""lumo's colours: its three lines cyan up to their last character."""
	return CYAN if row in LUMO_CYAN_ROWS and column <= len(text) else LIGHT_GREY


def shown_row(cells):
	"""A row of the screen read as text for messages, shapes as in the literal rows."""
	shapes = {code: character for character, code in CP437.items()}
	return "".join(shapes.get(code, chr(code) if 0x20 <= code < 0x7F else f"<{code:02X}>")
		for code, _ in cells).rstrip()


# ---------------------------------------------------------------------------
# The emulator.

def ahead_of_the_rest():
	"""Run in the emulator's process before it starts: the notes are measured
	by the host's clock, so the emulator goes ahead of whatever else keeps
	this machine's processors busy (builds and tests beside this one), where
	the user may raise a priority (as root); elsewhere it runs as it is.

	A real-time round-robin policy at its lowest priority: no process of the
	ordinary policy can take the emulator's processor when it has work, as a
	raised nice value alone still lets a busy machine hold it back by tens
	of milliseconds. The emulator sleeps while the guest is idle, and the
	kernel's real-time limit keeps a share of each processor for the rest."""
	try:
		os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(1))
		return
	except (OSError, AttributeError):
		pass
	try:
		os.nice(-15)
	except OSError:
		pass


# The boot checks that take the host to keep time with the emulated PC,
# turned off: an emulated processor that a busy host leaves waiting runs
# behind the emulated timers, which follow the host's clock.
# no_timer_check: the kernel counts the timer's interrupts through a delay
#   loop to see that the IO-APIC delivers them, and panics ("IO-APIC + timer
#   doesn't work!") where a starved processor saw too few; QEMU's PC always
#   delivers them, so the check is skipped.
# tsc=reliable: no boot-time check and no watchdog of the time stamp
#   counter against the HPET or the ACPI timer, whose reads a pause of the
#   emulated processor between them shows as a skew; the emulated counter
#   follows the host's, so it is kept as the clock source throughout the
#   run instead of a switch in the middle of a tune.
# Left as they are: the delay loop's calibration (lpj=), which the kernel
# takes from the counter's rate instead of a measure of its own, and of
# which no value holds on every host; and the IO-APIC itself (noapic), whose
# interrupts the emulated PC delivers and whose removal would change the
# machine the programs run on, not any check.
TIME_TRUSTING_CHECKS_OFF = "no_timer_check tsc=reliable"


class Machine:
	"""A QEMU PC with its monitor (QMP) and its serial line on sockets."""

	def __init__(self, kernel, initramfs, directory):
		self.directory = directory
		self.trace = os.path.join(directory, "ports.log")
		monitor = os.path.join(directory, "monitor.sock")
		serial = os.path.join(directory, "serial.sock")
		command = [QEMU, "-accel", "tcg", "-machine", "pc", "-m", "256M", "-nodefaults", "-vga", "std",
			"-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initramfs,
			"-append", "console=ttyS0 quiet loglevel=3 consoleblank=0 nomodeset panic=-1 rdinit=/init " + TIME_TRUSTING_CHECKS_OFF,
			"-chardev", f"socket,id=serial0,path={serial},server=on,wait=off", "-serial", "chardev:serial0",
			"-qmp", f"unix:{monitor},server=on,wait=off",
			"-msg", "timestamp=on", "-D", self.trace, "-trace", "enable=memory_region_ops_write"]
		self.log = open(os.path.join(directory, "qemu.log"), "wb")
		self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
			preexec_fn=ahead_of_the_rest)
		self.serial_text = ""
		self.start = None  # the display start in words, as read at the last stop
		try:
			deadline = time.time() + 30
			self.monitor = self.connect(monitor, deadline)
			self.replies = self.monitor.makefile("r", encoding="utf-8")
			self.serial = self.connect(serial, deadline)
			self.replies.readline()  # the greeting
			self.command("qmp_capabilities")
		except (OSError, ValueError) as error:
			# QEMU ended or broke its monitor's line while starting.
			self.kill()
			raise RuntimeError(f"QEMU did not start: {error!r}; it said: {self.qemu_output()}") from None
		except BaseException:
			self.kill()
			raise

	def connect(self, path, deadline):
		"""A connection to one of QEMU's sockets. Its file appears at QEMU's
		bind and a connect before its listen is refused: both are tried again
		until the deadline."""
		while True:
			connection = socket.socket(socket.AF_UNIX)
			try:
				connection.connect(path)
				return connection
			except (FileNotFoundError, ConnectionRefusedError) as error:
				connection.close()
				if self.process.poll() is not None or time.time() > deadline:
					raise RuntimeError(f"QEMU did not start: {error}; it said: {self.qemu_output()}") from None
			time.sleep(0.02)

	def kill(self):
		"""Ends QEMU at once, wherever it stands."""
		if self.process.poll() is None:
			self.process.kill()
		self.process.wait()
		self.log.close()

	def qemu_output(self):
		"""What QEMU said on its standard output and error."""
		if not self.log.closed:
			self.log.flush()
		with open(os.path.join(self.directory, "qemu.log"), "rb") as source:
			return source.read().decode("utf-8", "replace").strip()

	def command(self, name, **arguments):
		"""Runs a monitor command; its result."""
		self.monitor.sendall((json.dumps({"execute": name, "arguments": arguments}) + "\n").encode())
		while True:
			reply = json.loads(self.replies.readline())
			if "return" in reply:
				return reply["return"]
			if "error" in reply:
				raise RuntimeError(f"monitor command {name}: {reply['error']}")

	def human(self, line):
		"""Runs a command of the human monitor; its text."""
		return self.command("human-monitor-command", **{"command-line": line})

	def send_line(self, line):
		"""Sends a command line to the guest's init."""
		self.serial.sendall((line + "\n").encode())

	def answer(self, timeout):
		"""The next "@@" line from the guest (without the @@); None after the timeout."""
		deadline = time.time() + timeout
		while True:
			match = re.search(r"@@([^\r\n]*)\r?\n", self.serial_text)
			if match:
				self.serial_text = self.serial_text[match.end():]
				return match.group(1)
			left = deadline - time.time()
			if left <= 0 or self.process.poll() is not None:
				return None
			self.serial.settimeout(left)
			try:
				data = self.serial.recv(4096)
			except socket.timeout:
				return None
			if not data:
				return None
			self.serial_text += data.decode("utf-8", "replace")

	def port_in(self, port):
		"""Reads an I/O port through the monitor."""
		text = self.human(f"i /b 0x{port:x}")
		return int(re.search(r"= (0x[0-9a-f]+)", text).group(1), 16)

	def crtc(self, index):
		"""A register of the VGA CRT controller (its index register kept as it was)."""
		kept = self.port_in(0x3D4)
		self.human(f"o /b 0x3d4 0x{index:x}")
		value = self.port_in(0x3D5)
		self.human(f"o /b 0x3d4 0x{kept:x}")
		return value

	def text_memory(self, start_words):
		"""The 80x25 cells from a display start: (code, attribute) rows."""
		path = os.path.join(self.directory, "text.bin")
		self.command("pmemsave", val=TEXT_MEMORY + 2 * start_words, size=2 * ROWS * COLUMNS, filename=path)
		with open(path, "rb") as source:
			data = source.read()
		return [[(data[2 * (row * COLUMNS + column)], data[2 * (row * COLUMNS + column) + 1])
			for column in range(COLUMNS)] for row in range(ROWS)]

	def screen(self):
		"""The screen and the hardware cursor, read with the machine stopped.

		The cursor is (row, column, visible): its cell counted from the display
		start, visible when the cursor-disable bit is clear and the cell is on
		the screen (vgacon hides the cursor by moving it off the screen)."""
		self.command("stop")
		try:
			start = self.start = self.crtc(0x0C) << 8 | self.crtc(0x0D)
			location = self.crtc(0x0E) << 8 | self.crtc(0x0F)
			disabled = bool(self.crtc(0x0A) & 0x20)
			cells = self.text_memory(start)
		finally:
			self.command("cont")
		offset = location - start
		on_screen = 0 <= offset < ROWS * COLUMNS
		return cells, (offset // COLUMNS + 1, offset % COLUMNS + 1, on_screen and not disabled)

	def row_text(self, row):
		"""One row read without stopping the machine, as ASCII (other bytes as "?").

		The CRT controller is not touched while the guest runs (its index
		register is shared with the guest's kernel, and a stop would lengthen
		the notes as the trace's host clock sees them): the display start is
		the one read at the last stop."""
		if self.start is None:
			self.screen()
		cells = self.text_memory(self.start)[row - 1]
		return "".join(chr(code) if 0x20 <= code < 0x7F else "?" for code, _ in cells).rstrip()

	def key(self, name):
		"""Types a key on the PC keyboard (a sendkey name: y, n, ctrl-c)."""
		self.human(f"sendkey {name}")

	def screendump(self, path):
		"""The emulator's picture of the display, as PNG."""
		self.command("screendump", filename=path, format="png")

	def stop(self):
		"""Powers the guest off and ends QEMU."""
		try:
			self.send_line("off")
			self.process.wait(timeout=20)
		except (OSError, subprocess.TimeoutExpired):
			pass
		finally:
			self.kill()


def qemu_can_run():
	"""Skips the test where QEMU cannot start a PC here."""
	if platform.machine() not in ("x86_64", "amd64"):
		skip(f"the build's programs are for {platform.machine()}, which the emulated x86-64 PC cannot run")
	if shutil.which(QEMU) is None:
		skip(f"{QEMU} is not installed (qemu-system-x86; scripts/install-deps installs it)")
	try:
		tried = subprocess.run([QEMU, "-accel", "tcg", "-machine", "pc", "-nodefaults", "-display", "none",
			"-S", "-qmp", "stdio"], input=b'{"execute":"qmp_capabilities"}\n{"execute":"quit"}\n',
			capture_output=True, timeout=60, check=False)
	except subprocess.TimeoutExpired:
		skip(f"{QEMU} did not start a PC within 60 s")
	if tried.returncode != 0:
		skip(f"{QEMU} cannot start a PC here: {tried.stderr.decode('utf-8', 'replace').strip()}")


# ---------------------------------------------------------------------------
# The checks of the screens.

FIGURE_FORM = re.compile(r" *(0|[1-9][0-9]*)\.[0-9]")


def compare_screen(name, got, cursor, expected, expected_cursor, figures=False):
	"""Compares a screen cell by cell with its literal rows; with figures, row 20's two fields by form."""
	mismatches = []
	for row in range(ROWS):
		for column in range(COLUMNS):
			code, attribute = got[row][column]
			want_code, want_attribute = expected[row][column]
			figure = figures and row == 19 and (27 <= column < 35 or 58 <= column < 65)
			if figure:
				if attribute != want_attribute:
					mismatches.append(f"row {row + 1} column {column + 1}: attribute {attribute:02X}, not "
						f"{want_attribute:02X}")
				continue
			if (code, attribute) != (want_code, want_attribute):
				mismatches.append(f"row {row + 1} column {column + 1}: code {code:02X} attribute {attribute:02X}, "
					f"not {want_code:02X} {want_attribute:02X}")
	shown = "\n".join(f"  {row + 1:2}|{shown_row(got[row])}" for row in range(ROWS))
	check(not mismatches, f"{name}: {len(mismatches)} cells differ, first {mismatches[:5]}; the screen:\n{shown}")
	check(cursor == expected_cursor, f"{name}: the cursor is at {cursor}, not {expected_cursor}")
	if not figures:
		return
	speed = "".join(chr(code) for code, _ in got[19][27:35])
	seconds = "".join(chr(code) for code, _ in got[19][58:65])
	if check(FIGURE_FORM.fullmatch(speed) and FIGURE_FORM.fullmatch(seconds),
			f"{name}: the fields of row 20 are {speed!r} and {seconds!r}, not digits, a point and one decimal "
			"right-aligned in columns 28-35 and 59-65"):
		# The speed is 7500 steps over the time: both rounded to a tenth.
		time_value, speed_value = float(seconds), float(speed)
		check(time_value > 0.3 and 7500 / (time_value + 0.05) - 0.05 <= speed_value <= 7500 / (time_value - 0.05) + 0.05,
			f"{name}: a speed of {speed} is not 7500 steps in {seconds} s")


def wait_for_speaker_on(machine, offset, timeout):
	"""Waits until the trace, from a byte offset on, shows the speaker switched on (bits 0 and 1 of
	port 0x61 set): the tune's first note sounds. False on a timeout."""
	deadline = time.time() + timeout
	pending = ""
	with open(machine.trace, "rb") as source:
		source.seek(offset)
		while time.time() < deadline:
			chunk = source.read()
			if not chunk:
				time.sleep(0.005)
				continue
			lines = (pending + chunk.decode("utf-8", errors="replace")).split("\n")
			pending = lines.pop()
			for line in lines:
				match = TRACE_LINE.match(line)
				if match and int(match.group(2), 16) == 0x61 and int(match.group(3), 16) & 3 == 3:
					return True
	return False


def wait_for_prompt(machine, name, gone_first=False):
	"""Waits until row 22 shows the prompt (after it has gone, for the next run); False on a timeout."""
	deadline = time.time() + RUN_TIMEOUT
	seen_gone = not gone_first
	while time.time() < deadline:
		shown = machine.row_text(22) == "Continue TEST(y/n)?"
		if shown and seen_gone:
			time.sleep(SETTLE)
			return True
		seen_gone = seen_gone or not shown
		time.sleep(0.05)
	check(False, f"{name}: no prompt within {RUN_TIMEOUT} s; row 22 shows {machine.row_text(22)!r}")
	return False


def run_program(machine, environment, program):
	"""Starts a program on tty1 through the guest's init."""
	answer = machine.answer(RUN_TIMEOUT)
	if not check(answer == "ready", f"the guest is not ready for {program}: {answer!r}"):
		raise RuntimeError("the guest stopped answering")
	if machine.start is None:
		machine.screen()  # the display start, read while nothing sounds
	machine.send_line(" ".join(["run"] + environment + [program]))


def program_end(machine, name, status):
	"""Waits for the program's end and checks its status."""
	answer = machine.answer(RUN_TIMEOUT)
	check(answer == f"ended {status}", f"{name}: the guest says {answer!r}, not 'ended {status}'")


def one_pass(machine, label, environment, prompt_rows, frame_rows, lumo_rows, version, events, picture=None,
		compare_picture=False, break_in_tune=False):
	"""Both programs in one locale: the screens, and the times of each step for the speaker's check."""
	prompt = expected_screen(prompt_rows)
	below_prompt = (23, 1, True)

	def mark(what):
		events.append((time.time(), f"{label}: {what}"))

	mark("kvantometrika started")
	run_program(machine, environment, "kvantometrika")
	if wait_for_prompt(machine, f"{label} first run"):
		mark("first prompt")
		cells, cursor = machine.screen()
		compare_screen(f"{label}: kvantometrika at its prompt", cells, cursor, prompt, below_prompt, figures=True)
		if picture:
			machine.screendump(picture)
			if compare_picture:
				check_committed_picture(picture)
	# Marked before the key goes out: the next run's tune may begin before
	# this process runs again, and it belongs to the run, not the prompt.
	mark("y typed")
	machine.key("y")
	if wait_for_prompt(machine, f"{label} run after y", gone_first=True):
		mark("second prompt")
		cells, cursor = machine.screen()
		compare_screen(f"{label}: the run after y at its prompt", cells, cursor, prompt, below_prompt, figures=True)
	mark("n typed")
	machine.key("n")
	program_end(machine, f"{label}: kvantometrika after n", 0)
	cells, cursor = machine.screen()
	compare_screen(f"{label}: the screen after n", cells, cursor, expected_screen([]), (1, 1, True))

	mark("kvantometrika started again")
	run_program(machine, environment, "kvantometrika")
	if wait_for_prompt(machine, f"{label} run before Ctrl-C"):
		mark("prompt before Ctrl-C")
	mark("Ctrl-C typed")
	machine.key("ctrl-c")
	program_end(machine, f"{label}: kvantometrika after Ctrl-C", 130)
	cells, cursor = machine.screen()
	compare_screen(f"{label}: the screen after Ctrl-C", cells, cursor, prompt, below_prompt, figures=True)

	if break_in_tune:
		# Ctrl-C while the start tune sounds: the tone stops and the program
		# ends by the signal at once, the queued note dropped; the frame stays, and the cursor goes to column 1 of the first
		# blank row below the cursor and below all text.
		# A key that a busy machine delays past the tune (the caption gone
		# when the program ends) is not a Ctrl-C in the tune: that run is
		# marked missed, its sound left unchecked, and the program run again.
		for attempt in range(1, TUNE_BREAK_ATTEMPTS + 1):
			traced = os.path.getsize(machine.trace)
			mark("kvantometrika started for Ctrl-C in its tune")
			run_program(machine, environment, "kvantometrika")
			# The run's first note, as the trace shows it (the screen may still
			# show the last program's until the guest clears it), then the key.
			if check(wait_for_speaker_on(machine, traced, RUN_TIMEOUT),
					f"{label}: no note in the run for Ctrl-C in its tune within {RUN_TIMEOUT} s"):
				time.sleep(0.06)  # into the first note
			machine.key("ctrl-c")
			mark("Ctrl-C typed in the tune")
			program_end(machine, f"{label}: kvantometrika after Ctrl-C in its tune", 130)
			cells, cursor = machine.screen()
			caption = "".join(chr(code) for code, _ in cells[2][32:40])
			if caption == "Start..." or attempt == TUNE_BREAK_ATTEMPTS:
				break
			print(f"{label}: Ctrl-C came after the start tune (row 3 shows {caption!r}); run again", flush=True)
			events[-2:] = [(moment, f"{name}, missed") for moment, name in events[-2:]]
		compare_screen(f"{label}: the screen after Ctrl-C in the tune", cells, cursor,
			expected_screen(frame_rows), (9, 1, True))

	mark("lumo started")
	run_program(machine, environment, "lumo")
	program_end(machine, f"{label}: lumo", 0)
	mark("lumo ended")
	rows = [row.replace("VERSION", version) for row in lumo_rows]
	cells, cursor = machine.screen()
	compare_screen(f"{label}: lumo's report", cells, cursor, expected_screen(rows, lumo_attribute), (10, 1, True))


# ---------------------------------------------------------------------------
# The committed picture of the console.

PICTURE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "doc", "pictures", "linux-console.png")
CELL_WIDTH, CELL_HEIGHT = 9, 16  # the VGA's 720x400 text mode


def png_pixels(path):
	"""A PNG picture of 8-bit RGB or RGBA samples, not interlaced: (width, height, rows of pixel bytes)."""
	with open(path, "rb") as source:
		data = source.read()
	if data[:8] != b"\x89PNG\r\n\x1a\n":
		raise ValueError(f"{path} is not a PNG picture")
	position, compressed, header = 8, b"", None
	while position < len(data):
		length = int.from_bytes(data[position:position + 4], "big")
		kind = data[position + 4:position + 8]
		body = data[position + 8:position + 8 + length]
		position += 12 + length
		if kind == b"IHDR":
			header = body
		elif kind == b"IDAT":
			compressed += body
	width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
	depth, colour, interlace = header[8], header[9], header[12]
	if depth != 8 or colour not in (2, 6) or interlace != 0:
		raise ValueError(f"{path}: a PNG form this check does not read (depth {depth}, colour type {colour})")
	step = 3 if colour == 2 else 4
	raw = zlib.decompress(compressed)
	stride = width * step
	rows, previous = [], bytearray(stride)
	for row in range(height):
		kind = raw[row * (stride + 1)]
		line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
		for index in range(stride):
			left = line[index - step] if index >= step else 0
			up = previous[index]
			corner = previous[index - step] if index >= step else 0
			if kind == 1:
				line[index] = (line[index] + left) & 0xFF
			elif kind == 2:
				line[index] = (line[index] + up) & 0xFF
			elif kind == 3:
				line[index] = (line[index] + (left + up) // 2) & 0xFF
			elif kind == 4:
				guess = left + up - corner
				nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
				line[index] = (line[index] + nearest[2]) & 0xFF
		rows.append(bytes(line[index] for index in range(stride) if step == 3 or index % 4 != 3))
		previous = line
	return width, height, rows


def check_committed_picture(fresh):
	"""The committed picture shows what the fresh screendump shows, cell by cell, but for the
	two figures of row 20 and the cursor's cell (the emulator draws the cursor blinking)."""
	if not check(os.path.exists(PICTURE), f"{PICTURE} is missing: run scripts/make-console-picture"):
		return
	try:
		committed, made = png_pixels(PICTURE), png_pixels(fresh)
	except (ValueError, zlib.error) as error:
		check(False, f"the console's picture cannot be read: {error}")
		return
	if not check(committed[:2] == made[:2] == (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT),
			f"the console's pictures are {committed[:2]} and {made[:2]}, not 720x400"):
		return
	masked = {(20, column) for column in list(range(28, 36)) + list(range(59, 66))} | {(23, 1)}
	stale = []
	for row in range(1, ROWS + 1):
		for column in range(1, COLUMNS + 1):
			if (row, column) in masked:
				continue
			left, right = (column - 1) * CELL_WIDTH * 3, column * CELL_WIDTH * 3
			lines = range((row - 1) * CELL_HEIGHT, row * CELL_HEIGHT)
			if any(committed[2][line][left:right] != made[2][line][left:right] for line in lines):
				stale.append((row, column))
	check(not stale, f"doc/pictures/linux-console.png is stale at the cells (row, column) {stale[:8]}: "
		"run scripts/make-console-picture")


# ---------------------------------------------------------------------------
# The check of the speaker.

TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):memory_region_ops_write .* addr (0x[0-9a-f]+) value (0x[0-9a-f]+) "
	r"size \d+ name '(pit|pcspk)'")


def speaker_parts(trace):
	"""The speaker's sound from the port writes: [(start, end, divisor, mode)], times in s.

	It sounds while both bits 0 (timer 2's gate) and 1 (speaker data) of port
	0x61 are set, at timer 2's divisor and mode."""
	parts = []
	divisor, mode, pending, sounding = 0, 0, [], None
	with open(trace, encoding="utf-8", errors="replace") as source:
		for line in source:
			match = TRACE_LINE.match(line)
			if not match:
				continue
			moment, port, value = float(match.group(1)), int(match.group(2), 16), int(match.group(3), 16)
			if port == 0x43 and value >> 6 == 2:
				mode, pending = (value >> 1) & 7, []
				if (value >> 4) & 3 != 3:
					mode = -1  # not the low-then-high access every tone uses
			elif port == 0x42:
				pending.append(value)
				if len(pending) == 2:
					divisor, pending = pending[0] | pending[1] << 8, []
			elif port == 0x61:
				on = value & 3 == 3
				if on and sounding is None:
					sounding = (moment, divisor, mode)
				elif not on and sounding is not None:
					parts.append((sounding[0], moment, sounding[1], sounding[2]))
					sounding = None
	if sounding is not None:
		parts.append((sounding[0], float("inf"), sounding[1], sounding[2]))
	return parts


def check_tune(name, notes, text):
	"""Checks the notes of one tune: square waves of 122 ticks with 17 silent ticks after each but the last."""
	for number, (start, end, _, mode) in enumerate(notes):
		worst_part_ms[0] = max(worst_part_ms[0], abs((end - start) * 1000 - SOUNDED_MS))
		check(mode == 3, f"after {name}: note {number + 1} in timer mode {mode}, not 3 (square wave)")
		check(abs((end - start) * 1000 - SOUNDED_MS) <= PART_TOLERANCE_MS,
			f"after {name}: a note sounds {(end - start) * 1000:.1f} ms, not {SOUNDED_MS:.1f} ms (122 ticks):\n{text}")
	for first, second in zip(notes, notes[1:]):
		silent = (second[0] - first[1]) * 1000
		worst_part_ms[0] = max(worst_part_ms[0], abs(silent - SILENT_MS))
		check(abs(silent - SILENT_MS) <= PART_TOLERANCE_MS,
			f"after {name}: {silent:.1f} ms of silence between two notes, not {SILENT_MS:.1f} ms (17 ticks):\n{text}")


def check_speaker(trace, events):
	"""Checks the tunes of each run and the silence everywhere else."""
	parts = speaker_parts(trace)
	with open(trace, encoding="utf-8", errors="replace") as source:
		traced = any(TRACE_LINE.match(line) for line in source)
	if not check(traced, "QEMU traced no write to the timer or the speaker port (is its trace backend 'log'?)"):
		return
	text = "\n".join(f"  {start:.3f} to {end:.3f} s: divisor {divisor}, mode {mode}" for start, end, divisor, mode in parts)
	times = [moment for moment, _ in events] + [float("inf")]
	names = [name for _, name in events]
	for index, name in enumerate(names):
		inside = [part for part in parts if times[index] <= part[0] < times[index + 1]]
		if name.endswith("Ctrl-C typed in the tune") or name.endswith(", missed"):
			continue  # the tune's rest, checked with the start above; or a run whose key came after its tune
		if name.endswith("first prompt") or name.endswith("second prompt") or name.endswith("prompt before Ctrl-C"):
			# From the prompt to the key: silence.
			check(not inside, f"{name}: the speaker sounds at the prompt:\n{text}")
			continue
		if name.endswith("started for Ctrl-C in its tune"):
			# Ctrl-C ends the program at once: the note that sounds is cut
			# short, the tune's next note never starts, no end tune follows.
			# The key lands in the first note or, on a busy machine, in the
			# second: the notes heard are the tune's first ones, none begun
			# after the key reached the guest.
			tune = [part for part in parts if times[index] <= part[0] < times[index + 2]]
			played = [part[2] for part in tune]
			typed = times[index + 1]
			if check(1 <= len(played) <= len(START_TUNE) and played == START_TUNE[:len(played)]
					and tune[-1][0] < typed + KEY_LATENCY_S,
					f"{name}: the speaker plays divisors {played} around the Ctrl-C, not the start tune's "
					f"first notes {START_TUNE}, the one the key came in cut short:\n{text}"):
				start, end = tune[-1][0], tune[-1][1]
				if typed < start + SOUNDED_MS / 1000:
					check((end - start) * 1000 < SOUNDED_MS - PART_TOLERANCE_MS,
						f"{name}: the note sounds {(end - start) * 1000:.1f} ms, its whole length: the Ctrl-C did not cut it:\n{text}")
				check(end - typed < CUT_BOUND_S,
					f"{name}: the tone stops {(end - typed) * 1000:.0f} ms after the Ctrl-C was typed:\n{text}")
			continue
		if not (name.endswith("kvantometrika started") or name.endswith("y typed")
				or name.endswith("kvantometrika started again")):
			check(not inside, f"after {name}: the speaker sounds:\n{text}")
			continue
		# A test run: the start tune, then the end tune.
		if not check([part[2] for part in inside] == START_TUNE + END_TUNE,
				f"after {name}: the speaker plays divisors {[part[2] for part in inside]}, not "
				f"{START_TUNE + END_TUNE}:\n{text}"):
			continue
		check_tune(name, inside[:2], text)
		check_tune(name, inside[2:], text)
		between = (inside[2][0] - inside[1][1]) * 1000
		check(between >= SILENT_MS - PART_TOLERANCE_MS,
			f"after {name}: only {between:.1f} ms between the tunes, less than the silent part:\n{text}")
	check(not parts or parts[-1][1] != float("inf"), f"the speaker still sounds at the end:\n{text}")


def main(arguments):
	"""Boots the guest, runs both passes and checks screens and sound."""
	parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
	parser.add_argument("--build-dir", required=True)
	parser.add_argument("--cache-dir", required=True)
	parser.add_argument("--picture", help="write the console's picture at the first prompt here (PNG)")
	parser.add_argument("--keep", action="store_true", help="keep the scratch directory (the trace, QEMU's log)")
	options = parser.parse_args(arguments)
	qemu_can_run()
	began = time.time()
	# The trace of the port writes is written by the emulated processor's
	# thread as the notes sound: in memory (tmpfs), where a disk kept busy by
	# builds beside the test cannot hold those writes and shift the notes.
	in_memory = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
	scratch = tempfile.mkdtemp(prefix="vga-console-", dir=in_memory)
	if len(scratch) > 80:  # the monitor's and the serial line's socket paths must fit a socket address
		os.rmdir(scratch)
		scratch = tempfile.mkdtemp(prefix="vga-console-", dir="/tmp")
	try:
		try:
			kernel = guest.fetch_kernel(os.path.abspath(options.cache_dir))
			initramfs = os.path.join(scratch, "initramfs.gz")
			guest.make_initramfs(os.path.abspath(options.build_dir), kernel, initramfs)
		except guest.GuestError as error:
			print(f"FAILED: the guest cannot be made: {error}", file=sys.stderr)
			return 1
		release = guest.kernel_release(kernel)
		version = ".".join(release.split("-")[0].split(".")[:2])  # 6.1.0-18-amd64 shows as 6.1
		print(f"kernel {release}; lumo must show version {version}")
		try:
			machine = Machine(os.path.join(kernel, "vmlinuz"), initramfs, scratch)
		except RuntimeError as error:
			print(f"FAILED: {error}", file=sys.stderr)
			return 1
		events = []
		try:
			one_pass(machine, "C.UTF-8", ["LANG=C.UTF-8"], PROMPT_UTF8, FRAME_UTF8, LUMO_UTF8, version, events,
				picture=os.path.abspath(options.picture or os.path.join(scratch, "console.png")),
				compare_picture=not options.picture, break_in_tune=True)
			one_pass(machine, "no locale", ["KVANTOMETRIKA_SOUND=console"], PROMPT_ASCII, FRAME_ASCII, LUMO_ASCII,
				version, events, break_in_tune=True)
		except RuntimeError as error:
			check(False, f"{error}; the guest said: {machine.serial_text[-2000:]}")
		finally:
			machine.stop()
		events.append((time.time(), "the guest powered off"))
		check_speaker(machine.trace, events)
		if failures:
			print(f"QEMU: {machine.qemu_output()[-2000:]}", file=sys.stderr)
	finally:
		if options.keep:
			print(f"kept {scratch}")
		else:
			shutil.rmtree(scratch, ignore_errors=True)
	print(f"the notes' parts at most {worst_part_ms[0]:.1f} ms off their lengths (tolerance {PART_TOLERANCE_MS:.0f} ms)")
	print(f"{len(failures)} failed checks; {time.time() - began:.1f} s")
	if failures:
		return 1
	print("passed")
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
