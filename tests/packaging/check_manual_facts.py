#!/usr/bin/env python3
"""Checks the facts the two manual pages state against the real programs.

    check_manual_facts.py BUILD_DIR DOC_DIR

Each page is read as `man` shows it, and the facts are taken from its text:
the exit statuses it lists, the window size kvantometrika needs and the
advice it gives, the --version lines, the result file's name, records and
mode, the values of KVANTOMETRIKA_SOUND, the colours each form sends, what
NO_COLOR and TERM=dumb do, lumo's report area, the run-time error of its
example and the files it says it reads; --help's usage line, statuses, window
and files must agree with the page. Then the built programs are run (on
a pseudo-terminal of the stated size where a terminal counts, under strace
for the files lumo opens) and what they do is compared with what the page
says. A status the page lists that this check has no way to bring about is
named in NOT_MADE_HERE with the reason; a status listed there or here that
the page no longer states fails the check, so the two cannot drift apart.

A missing man or strace fails the check.
"""

import fcntl
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

failures = []

# Statuses a page lists that cannot be brought about from outside here, and why.
NOT_MADE_HERE = {
	("kvantometrika", 11): "equal clock readings cannot be made from outside the program",
	("kvantometrika", 51): "an unnamed failure of the system has no way to be caused on purpose",
	("kvantometrika", 57): "no device or address fails under a working directory",
	("kvantometrika", 67): "the program starts with the files it needs; a lower limit fails before the result file",
	("kvantometrika", 70): "a read-only file system needs a mount (the result-file tests make one where they may)",
	("kvantometrika", 71): "no medium needs a removable drive",
	("kvantometrika", 72): "an input/output error needs a failing disk",
}

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def check(condition, message):
	"""Notes a failed expectation."""
	if not condition:
		failures.append(message)
	return condition


def need(tool):
	"""The path of a tool; a missing one fails the check (scripts/install-deps installs it)."""
	path = shutil.which(tool)
	if path is None:
		print(f"FAILED: {tool} is not installed: run scripts/install-deps", file=sys.stderr)
		sys.exit(1)
	return path


def page_text(doc, page):
	"""The page as man shows it in a wide window, with its hyphens and blanks made plain."""
	environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="250", MANPAGER="cat", PAGER="cat",
		MAN_DISABLE_SECCOMP="1")
	shown = subprocess.run([need("man"), "-l", os.path.join(doc, page)], capture_output=True, env=environment,
		timeout=30, check=True).stdout.decode("utf-8")
	return shown.replace("\u2010", "-").replace("\u2212", "-").replace("\u2018", "'").replace("\u2019", "'")


def section(text, name):
	"""The lines of one section of a shown page."""
	found = re.search(rf"^{re.escape(name)}\n(.*?)(?=^\S|\Z)", text, re.MULTILINE | re.DOTALL)
	return found.group(1) if found else ""


def flat(text):
	"""The text with every run of blanks and line ends as one blank."""
	return " ".join(text.split())


def fact(text, pattern, what):
	"""The groups of the first match of a pattern in the flat text; fails when the page does not say it."""
	found = re.search(pattern, flat(text))
	if not check(found is not None, f"the page no longer says {what} (/{pattern}/)"):
		return None
	return found.groups()


def listed_statuses(text):
	"""Every exit status the EXIT STATUS section lists, with the error numbers listed in it."""
	statuses = set()
	for line in section(text, "EXIT STATUS").splitlines():
		tag = re.match(r"^ {7}(\d+(?:, \d+)*)(?:\s|$)", line)
		if tag:
			statuses.update(int(n) for n in tag.group(1).split(", "))
		number = re.match(r"^ {14}(\d+) {2,}\S", line)
		if number:
			statuses.add(int(number.group(1)))
	# An error number given by way of example ("ends with exit code 61").
	statuses.update(int(n) for n in re.findall(r"ends with exit code (\d+)", flat(section(text, "EXIT STATUS"))))
	return statuses


def tagged_statuses(text):
	"""The statuses EXIT STATUS gives a paragraph of their own (not the error numbers of the report)."""
	statuses = set()
	for line in section(text, "EXIT STATUS").splitlines():
		tag = re.match(r"^ {7}(\d+(?:, \d+)*)(?:\s|$)", line)
		if tag:
			statuses.update(int(n) for n in tag.group(1).split(", "))
	return statuses


def check_help(name, text, usage):
	"""The short usage agrees with the page: the synopsis, and the statuses it names."""
	synopsis = flat(section(text, "SYNOPSIS"))
	said = usage.decode("utf-8", "replace")
	check(said.startswith(f"Usage: {synopsis}\n"), f"{name} --help's usage line is not the synopsis '{synopsis}': "
		f"{said.splitlines()[0] if said else ''!r}")
	paragraph = re.search(r"^Exit status: (.*?)(?:\n\n|\Z)", said, re.MULTILINE | re.DOTALL)
	if not check(paragraph is not None, f"{name} --help names no exit status"):
		return said
	named = {int(n) for n in re.findall(r"\b(\d+)\b", paragraph.group(1))}
	check(named <= listed_statuses(text), f"{name} --help names {sorted(named - listed_statuses(text))}, "
		f"which {name}(1) does not list")
	check(tagged_statuses(text) <= named, f"{name} --help does not name {sorted(tagged_statuses(text) - named)}")
	return said


def program_environment(extra=None, unset=()):
	"""A plain, silent environment for a program run."""
	environment = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"), "LANG": "C.UTF-8",
		"TERM": "xterm-256color", "KVANTOMETRIKA_SOUND": "none"}
	environment.update(extra or {})
	for name in unset:
		environment.pop(name, None)
	return environment


def run(command, cwd, environment=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=30):
	"""Runs a program and gives (status, output, errors); a status is negative for a signal."""
	finished = subprocess.run(command, cwd=cwd, env=environment or program_environment(), stdin=stdin,
		stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, check=False)
	return finished.returncode, finished.stdout or b"", finished.stderr


def run_on_pty(command, cwd, rows, columns, environment=None, keys=b"", send=None, stdin_from_pty=True,
		wait_for=b"", held=False, timeout=30):
	"""Runs a program with its output (and input) on a pseudo-terminal of the given size.

	The terminal is the program's controlling one where it is its input.
	Once the terminal has shown wait_for, the keys are typed or the signal
	sent. A held terminal holds the output (Ctrl-S) from before the start
	until 0.5 s after the keys or the signal (Ctrl-Q). Gives (status, what
	the terminal got, standard error)."""
	master, slave = os.openpty()
	fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
	if held:
		os.write(master, b"\x13")

	def controlling_terminal():
		os.setsid()
		if stdin_from_pty:
			fcntl.ioctl(0, termios.TIOCSCTTY, 0)

	got = bytearray()

	def drain():
		while True:
			try:
				chunk = os.read(master, 65536)
			except OSError:
				return
			if not chunk:
				return
			got.extend(chunk)

	reader = threading.Thread(target=drain, daemon=True)
	reader.start()
	process = subprocess.Popen(command, cwd=cwd, env=environment or program_environment(),
		stdin=slave if stdin_from_pty else subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
		preexec_fn=controlling_terminal)
	os.close(slave)
	deadline = time.monotonic() + timeout
	if held:
		# The program itself runs (its exec done) and sleeps, blocked in its first write.
		wanted = os.path.realpath(command[0])
		while process.poll() is None and time.monotonic() < deadline:
			try:
				running = os.readlink(f"/proc/{process.pid}/exe") == wanted
				with open(f"/proc/{process.pid}/stat") as stat_file:
					sleeping = stat_file.read().rsplit(")", 1)[1].split()[0] == "S"
			except OSError:
				running = sleeping = False
			if running and sleeping:
				break
			time.sleep(0.01)
		time.sleep(0.1)
	if keys or send:
		while wait_for not in got and process.poll() is None and time.monotonic() < deadline:
			time.sleep(0.02)
		if keys:
			os.write(master, keys)
		if send:
			process.send_signal(send)
	if held:
		time.sleep(0.5)
		os.write(master, b"\x11")
	try:
		errors = process.communicate(timeout=max(1.0, deadline - time.monotonic()))[1]
	except subprocess.TimeoutExpired:
		process.kill()
		errors = process.communicate()[1]
		check(False, f"{' '.join(command)} did not end on a {columns}x{rows} terminal")
	time.sleep(0.05)
	os.close(master)
	reader.join(timeout=2)
	return process.returncode, bytes(got), errors


def shell_status(status):
	"""The status a shell shows for a returncode (128 plus the number of a signal)."""
	return 128 - status if status < 0 else status


def colour_parameters(output):
	"""The SGR parameter lists the output sends that set a colour."""
	lists = []
	for parameters in SGR.findall(output.decode("utf-8", "replace")):
		numbers = [int(p) for p in parameters.split(";") if p]
		if any(30 <= n <= 49 or 90 <= n <= 107 for n in numbers):
			lists.append(parameters)
	return lists


def lines_fit(errors, what):
	"""Every line on standard error fits 80 columns."""
	for line in errors.decode("utf-8", "replace").splitlines():
		check(len(line) <= 80, f"{what}: a line on standard error is longer than 80 columns: {line!r}")


def check_kvantometrika(program, text, scratch):
	"""The facts of kvantometrika(1)."""
	name = "kvantometrika"
	checked = set()

	def expect(status, shown, what):
		check(shell_status(status) == shown, f"{name} {what}: status {shell_status(status)}, the page says {shown}")
		checked.add(shown)

	def directory(label):
		path = os.path.join(scratch, label)
		os.makedirs(path, exist_ok=True)
		return path

	options = section(text, "OPTIONS")
	version = fact(options, r"--version Prints (\S+ \S+) and ends with exit code (\d+)", "what --version prints")
	if version:
		status, output, _ = run([program, "--version"], directory("version"))
		expect(status, int(version[1]), "--version")
		check(output == (version[0] + "\n").encode(), f"{name} --version prints {output!r}, the page {version[0]!r}")
	shown = fact(options, r"--help Prints a short usage .*? on standard output and ends with exit code (\d+)",
		"what --help ends with")
	if shown:
		status, output, _ = run([program, "--help"], directory("help"))
		expect(status, int(shown[0]), "--help")
		usage = check_help(name, text, output)
	refused = fact(options, r"Any other argument ends the program .*? and exit code (\d+)", "the status of an argument")
	if refused:
		for argument in ("--colour", "again"):
			status, output, errors = run([program, argument], directory("argument"))
			expect(status, int(refused[0]), f"given {argument}")
			check(output == b"" and errors.count(b"\n") == 1 and b"--help" in errors,
				f"{name} {argument}: not one line on standard error pointing to --help: {errors!r}")

	# The window: the size it needs, the status and the advice of a smaller one.
	terminal = section(text, "TERMINAL")
	size = fact(terminal, r"needs a window of at least (\d+) columns and (\d+) rows", "the window it needs")
	small = fact(terminal, r"how to get a larger one \(make the window larger, or (resize -s \d+ \d+) in xterm\), "
		r"and ends with exit code (\d+)", "what a small window gives")
	also = fact(section(text, "EXIT STATUS"), r"1 The window is smaller than (\d+)x(\d+)", "status 1's window")
	if size and small and also:
		columns, rows = int(size[0]), int(size[1])
		check((int(also[0]), int(also[1])) == (columns, rows), f"TERMINAL says {columns}x{rows}, EXIT STATUS {also}")
		for window_columns, window_rows in ((columns - 1, rows), (columns, rows - 1)):
			status, shown_output, errors = run_on_pty([program], directory("small"), window_rows, window_columns)
			expect(status, int(small[1]), f"in a {window_columns}x{window_rows} window")
			said = flat(errors.decode("utf-8", "replace"))
			check(f"{columns}x{rows}" in said and f"{window_columns}x{window_rows}" in said and small[0] in said,
				f"{name} in a {window_columns}x{window_rows} window does not name {columns}x{rows}, the window and "
				f"'{small[0]}': {said!r}")
			check(b"\x1b" not in shown_output, f"{name} touched a {window_columns}x{window_rows} screen")
			lines_fit(errors, f"{name} in a small window")
		if shown:
			check(f"Needs a window of at least {columns}x{rows}." in flat(usage),
				f"{name} --help does not give the window of {columns}x{rows}")
		# The size it needs is enough: a test runs, and n at the prompt ends it with 0.
		status, shown_output, _ = run_on_pty([program], directory("enough"), rows, columns, keys=b"n",
			wait_for=b"Continue TEST(y/n)?")
		expect(status, 0, f"answered n in a {columns}x{rows} window")

	# The signals at the prompt, each ending it by itself.
	statuses = section(text, "EXIT STATUS")
	signals = fact(statuses, r"Ctrl-C \(SIGINT, (\d+)\) or SIGTERM \((\d+)\) ended the program", "the end statuses")
	hang_up = fact(statuses, r"(\d+) A hang-up \(the terminal closed, SIGHUP\)", "the hang-up's status")
	for given, shown in ((signal.SIGINT, signals and signals[0]), (signal.SIGTERM, signals and signals[1]),
			(signal.SIGHUP, hang_up and hang_up[0])):
		if not shown:
			continue
		status, _, _ = run_on_pty([program], directory("signal"), 25, 80, send=given, wait_for=b"Continue TEST(y/n)?")
		expect(status, int(shown), f"sent {given.name} at the prompt")
		check(status == -given, f"{name} sent {given.name} did not end by that signal (returncode {status})")

	# The end of standard input, and closed standard streams.
	status, _, _ = run([program], directory("end-of-input"))
	expect(status, 0, "at the end of standard input")
	closed = fact(statuses, r"1 The window is smaller than \d+x\d+, or standard input or standard output is closed",
		"the status of a closed stream")
	if closed:
		for stream in ("<&-", ">&-"):
			status, _, _ = run(["/bin/sh", "-c", f'exec "$0" {stream}', program], directory("closed"))
			expect(status, 1, f"with {stream}")

	# A reader that quit early: the signal's status, nothing on standard error.
	pipe = fact(statuses, r"(\d+) The reader of the program's output quit early", "the closed pipe's status")
	if pipe:
		read_end, write_end = os.pipe()
		os.close(read_end)
		status, _, errors = run([program], directory("pipe"), stdout=write_end)
		os.close(write_end)
		expect(status, int(pipe[0]), "writing to a closed pipe")
		check(errors == b"", f"{name} into a closed pipe wrote on standard error: {errors!r}")

	# The result file: its name, its records, its mode.
	files = section(text, "FILES")
	result_name = fact(files, r"^(\S+) The result file, in the working directory", "the result file's name")
	mode = fact(files, r"the normal permissions \((0[0-7]{3}) less the umask\)", "the result file's mode")
	records = fact(files, r'by two records, .*? \(CR LF\): "(.+?)",speed CR LF "(.+?)",seconds CR LF',
		"the result file's records")
	if result_name and mode and records:
		here = directory("result")
		old_mask = os.umask(0o027)
		try:
			status, _, _ = run([program], here)
		finally:
			os.umask(old_mask)
		if shown:
			check(f"File: {result_name[0]} in the working directory" in flat(usage),
				f"{name} --help does not name the result file {result_name[0]}")
		path = os.path.join(here, result_name[0])
		if check(os.path.isfile(path), f"{name} wrote no {result_name[0]}"):
			with open(path, "rb") as result:
				written = result.read()
			pattern = (rb'"' + re.escape(records[0].encode()) + rb'",[-.0-9E+]+\r\n"' + re.escape(records[1].encode()) +
				rb'",[-.0-9E+]+\r\n')
			check(re.fullmatch(pattern, written) is not None, f"{result_name[0]} holds {written!r}")
			got_mode = os.stat(path).st_mode & 0o777
			check(got_mode == int(mode[0], 8) & ~0o027, f"{result_name[0]} has mode {got_mode:o} under umask 027")
		# A directory in its place: the report's number and its line on standard error.
		denied = fact(statuses, r"(\d+) access denied: .*? or a directory, a FIFO, a device or a socket has the name",
			"the status of a directory named as the result file")
		line = fact(statuses, r"for instance (kvantometrika: \S+: [A-Za-z ]+) \(error (\d+) at \d+\)",
			"the line on standard error")
		if denied and line:
			here = directory("denied")
			os.mkdir(os.path.join(here, result_name[0]))
			status, _, errors = run([program], here)
			expect(status, int(denied[0]), f"with a directory named {result_name[0]}")
			said = errors.decode("utf-8", "replace")
			check(re.search(rf"^kvantometrika: {re.escape(result_name[0])}: .+ \(error {denied[0]} at \d+\)$", said,
				re.MULTILINE) is not None, f"{name}'s line on standard error is {said!r}")
	# Past the file-size limit: the disk-full number, and the previous result kept.
	limit = fact(statuses, r"(\d+) the disk is full \(or the quota exceeded, or the file-size limit reached\)",
		"the status of a write past the file-size limit")
	if limit and result_name:
		here = directory("limit")
		path = os.path.join(here, result_name[0])
		with open(path, "wb") as previous:
			previous.write(b"previous")

		def small_files():
			resource.setrlimit(resource.RLIMIT_FSIZE, (20, 20))

		finished = subprocess.run([program], cwd=here, env=program_environment(), stdin=subprocess.DEVNULL,
			stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=small_files, timeout=30, check=False)
		expect(finished.returncode, int(limit[0]), "past a file-size limit of 20 bytes")
		with open(path, "rb") as kept:
			check(kept.read() == b"previous", f"{name} past the file-size limit did not keep the previous result")
	removed = fact(statuses, r"(\d+) path not found: the working directory has been removed",
		"the status of a removed working directory")
	if removed:
		here = directory("removed")
		status, _, _ = run(["/bin/sh", "-c", 'rmdir "$PWD" && exec "$0"', program], here)
		expect(status, int(removed[0]), "in a removed working directory")

	# The sound device's values: the page's list is the program's.
	environment = section(text, "ENVIRONMENT")
	sound = fact(environment, r"KVANTOMETRIKA_SOUND The sound device: (\w+) \(silent\), (\w+) \(.*?\), (\w+) \(.*?\), "
		r"(\w+) \(.*?\), or (\w+) \(the default", "the values of KVANTOMETRIKA_SOUND")
	if sound:
		status, _, errors = run([program], directory("sound"), program_environment({"KVANTOMETRIKA_SOUND": "bogus"}))
		expect(status, 0, "with an unknown KVANTOMETRIKA_SOUND")
		said = flat(errors.decode("utf-8", "replace"))
		known = re.search(r"\(known: ([a-z, ]+)\)", said)
		if check(known is not None and "bogus" in said, f"an unknown KVANTOMETRIKA_SOUND is not told: {said!r}"):
			check(known.group(1).split(", ") == list(sound), f"the program knows {known.group(1)}, the page {sound}")
		lines_fit(errors, "an unknown KVANTOMETRIKA_SOUND")
		for value in sound:
			status, _, errors = run([program], directory("sound"), program_environment({"KVANTOMETRIKA_SOUND": value}))
			expect(status, 0, f"with KVANTOMETRIKA_SOUND={value}")
			said = errors.decode("utf-8", "replace")
			if value == sound[0]:
				check(said == "", f"KVANTOMETRIKA_SOUND={value} (silent) told something: {said!r}")
			else:
				check(said == "" or f"KVANTOMETRIKA_SOUND={value}" in said, f"{value}: {said!r}")
			lines_fit(errors, f"KVANTOMETRIKA_SOUND={value}")

	# The sound device's bound: the same where the variable is told as in the program's notice.
	bound = fact(environment, r"is not ready within (\d+) seconds, means silence", "the sound device's bound")
	notice = fact(section(text, "SOUND"), r"not ready within (\d+) s; no sound", "the notice of a device not ready")
	if bound and notice:
		check(bound[0] == notice[0], f"ENVIRONMENT gives the sound device {bound[0]} s, its notice {notice[0]} s")

	# The colours: the 24-bit values, the ANSI ones, and where each goes.
	exact = fact(terminal, r"sent as 24-bit SGR \((38;2);R;G;B and (48;2);R;G;B\) in the PC's own values, "
		r"light grey #([0-9A-F]{6}) on black #([0-9A-F]{6})", "the 24-bit colours")
	ansi = fact(terminal, r"the sixteen ANSI colours \(light grey on black as SGR (\d+) and (\d+)\)", "the ANSI colours")
	if exact and ansi:
		def rgb(value):
			return ";".join(str(int(value[i:i + 2], 16)) for i in (0, 2, 4))

		exact_fore, exact_back = f"{exact[0]};{rgb(exact[2])}", f"{exact[1]};{rgb(exact[3])}"
		cases = [
			("COLORTERM=truecolor", {"COLORTERM": "truecolor"}, (), "exact"),
			("COLORTERM=24bit", {"COLORTERM": "24bit"}, (), "exact"),
			("COLORTERM=truecolor in GNU screen (STY)", {"COLORTERM": "truecolor", "STY": "1.pts-0"}, (), "ansi"),
			("COLORTERM=truecolor in tmux (TMUX)", {"COLORTERM": "truecolor", "TMUX": "/tmp/t,1,0"}, (), "ansi"),
			("COLORTERM=truecolor on the Linux console", {"COLORTERM": "truecolor", "TERM": "linux"}, (), "ansi"),
			("no COLORTERM", {}, ("COLORTERM",), "ansi"),
			("NO_COLOR=1", {"COLORTERM": "truecolor", "NO_COLOR": "1"}, (), "none"),
			("NO_COLOR empty", {"NO_COLOR": ""}, ("COLORTERM",), "ansi"),
		]
		for label, extra, unset, form in cases:
			status, output, _ = run_on_pty([program], directory("colour"), 25, 80, program_environment(extra, unset),
				stdin_from_pty=False)
			expect(status, 0, f"with {label}")
			sent = ";".join(colour_parameters(output))
			if form == "exact":
				check(exact_fore in sent and exact_back in sent and not re.search(rf"(^|;){ansi[0]}(;|$)", sent),
					f"{name} with {label} does not send {exact_fore} and {exact_back} alone: {sent[:200]}")
			elif form == "ansi":
				check(re.search(rf"(^|;){ansi[0]}(;|$)", sent) and re.search(rf"(^|;){ansi[1]}(;|$)", sent)
					and "38;2" not in sent, f"{name} with {label} does not send SGR {ansi[0]} and {ansi[1]}: {sent[:200]}")
			else:
				check(sent == "", f"{name} with {label} sends colours: {sent[:200]}")
	status, output, _ = run_on_pty([program], directory("dumb"), 25, 80, program_environment({"TERM": "dumb"}),
		stdin_from_pty=False)
	expect(status, 0, "with TERM=dumb")
	check(b"\x1b" not in output and b"Continue TEST(y/n)?" in output, f"{name} with TERM=dumb: {output[:200]!r}")
	return checked


def check_lumo(program, text, scratch):
	"""The facts of lumo(1)."""
	name = "lumo"
	checked = set()

	def expect(status, shown, what):
		check(shell_status(status) == shown, f"{name} {what}: status {shell_status(status)}, the page says {shown}")
		checked.add(shown)

	options = section(text, "OPTIONS")
	version = fact(options, r"--version Prints (\S+ \S+) and ends with exit code (\d+)", "what --version prints")
	if version:
		status, output, _ = run([program, "--version"], scratch)
		expect(status, int(version[1]), "--version")
		check(output == (version[0] + "\n").encode(), f"{name} --version prints {output!r}, the page {version[0]!r}")
	shown = fact(options, r"--help Prints a short usage .*? on standard output and ends with exit code (\d+)",
		"what --help ends with")
	if shown:
		status, output, _ = run([program, "--help"], scratch)
		expect(status, int(shown[0]), "--help")
		usage = check_help(name, text, output)
	refused = fact(options, r"Any other argument ends the program .*? and exit code (\d+)", "the status of an argument")
	if refused:
		status, _, errors = run([program, "-v"], scratch)
		expect(status, int(refused[0]), "given -v")
		check(errors.count(b"\n") == 1 and b"--help" in errors, f"{name} -v: {errors!r}")

	# The report as plain text: the rows and columns the page gives.
	area = fact(section(text, "DESCRIPTION"), r"The report stands in rows (\d+) to (\d+), columns (\d+) to (\d+)",
		"the report's area")
	status, output, _ = run([program], scratch, program_environment({"TERM": "dumb"}))
	expect(status, 0, "writing its report")
	if area:
		first, last, left, right = (int(n) for n in area)
		rows = output.decode("utf-8").split("\n")
		check(rows[-1] == "" and len(rows) - 1 == last, f"{name}'s plain report has {len(rows) - 1} rows, not {last}")
		filled = [number for number, row in enumerate(rows[:-1], 1) if row.strip()]
		check(filled and filled[0] == first and filled[-1] == last, f"{name}'s report fills rows {filled}")
		check(left == 1 and max(len(row) for row in rows) <= right, f"{name}'s report is wider than {right} columns")

	# The end requests, which find the report unfinished only while the
	# terminal holds its output: a typed Ctrl-C starts it again; a signal
	# from another process writes nothing more.
	statuses = section(text, "EXIT STATUS")
	ends = fact(statuses, r"Ctrl-C \(SIGINT, (\d+)\) or SIGTERM \((\d+)\) ended the program", "the end statuses")
	typed = fact(statuses, r"(A Ctrl-C typed at the terminal starts the output again)", "what a typed Ctrl-C does")
	sent = fact(statuses, r"A signal sent by another process .*? nothing more is written.*? No (\S+) is written",
		"what a signal from another process writes")
	hang_up = fact(statuses, r"(\d+) A hang-up \(SIGHUP\) ended the program before the report was written in full; "
		r"nothing more is written", "the hang-up's status")
	clear = b"\x1b[2J"
	if ends and typed:
		status, output, _ = run_on_pty([program], scratch, 25, 80, keys=b"\x03", held=True)
		expect(status, int(ends[0]), "given a typed Ctrl-C while held")
		check(status == -signal.SIGINT, f"{name} given a typed Ctrl-C did not end by SIGINT (returncode {status})")
		check(clear in output, f"{name} after a typed Ctrl-C: the held output did not come out: {output[-200:]!r}")
	for given, shown in ((signal.SIGTERM, ends and ends[1]), (signal.SIGINT, ends and ends[0]),
			(signal.SIGHUP, hang_up and hang_up[0])):
		if shown and sent:
			status, output, _ = run_on_pty([program], scratch, 25, 80, send=given, held=True)
			expect(status, int(shown), f"sent {given.name} by another process while held")
			check(status == -given, f"{name} sent {given.name} did not end by that signal (returncode {status})")
			check(sent[0].encode() not in output and b"Lumo" not in output,
				f"{name} sent {given.name} while held wrote more: {output[-200:]!r}")

	closed = fact(statuses, r"(\d+) Standard output is closed", "the status of a closed output")
	if closed:
		status, _, _ = run(["/bin/sh", "-c", 'exec "$0" >&-', program], scratch)
		expect(status, int(closed[0]), "with standard output closed")
	pipe = fact(statuses, r"(\d+) The reader of the output quit early", "the closed pipe's status")
	if pipe:
		read_end, write_end = os.pipe()
		os.close(read_end)
		status, _, errors = run([program], scratch, stdout=write_end)
		os.close(write_end)
		expect(status, int(pipe[0]), "writing to a closed pipe")
		check(errors == b"", f"{name} into a closed pipe wrote on standard error: {errors!r}")
	full = fact(statuses, r"for instance lumo > /dev/full reports (Runtime error \d{3} at 0000:[0-9A-F]{4}\.) "
		r"and ends with exit code (\d+)", "the example of a failed output")
	if full:
		with open("/dev/full", "wb") as device:
			status, _, errors = run([program], scratch, stdout=device)
		expect(status, int(full[1]), "writing to /dev/full")
		check(errors.decode() == full[0] + "\n", f"{name} > /dev/full says {errors!r}, the page {full[0]!r}")

	# The colours of the report lines and the banner.
	terminal = section(text, "TERMINAL")
	exact = fact(terminal, r"it is the PC's own cyan #00AAAA, sent as the 24-bit SGR (38;2;\d+;\d+;\d+)",
		"the 24-bit cyan")
	ansi = fact(terminal, r"it sends the ANSI cyan \(SGR (\d+)\)", "the ANSI cyan")
	own = fact(terminal, r"keep the terminal's own colours \(SGR (\d+) and (\d+)\)", "the banner's colours")
	if exact and ansi and own:
		cases = [
			("COLORTERM=truecolor", {"COLORTERM": "truecolor"}, (), [exact[0]], [ansi[0]]),
			("COLORTERM=truecolor in tmux", {"COLORTERM": "truecolor", "TMUX": "/tmp/t,1,0"}, (), [ansi[0]], ["38;2"]),
			("COLORTERM=truecolor in GNU screen", {"COLORTERM": "truecolor", "TERM": "screen"}, (), [ansi[0]], ["38;2"]),
			("COLORTERM=truecolor on the Linux console", {"COLORTERM": "truecolor", "TERM": "linux"}, (), [ansi[0]],
				["38;2"]),
			("no COLORTERM", {}, ("COLORTERM",), [ansi[0], own[0], own[1]], ["38;2"]),
		]
		for label, extra, unset, present, absent in cases:
			status, output, _ = run_on_pty([program], scratch, 25, 80, program_environment(extra, unset),
				stdin_from_pty=False)
			expect(status, 0, f"with {label}")
			sent = [parameters.split(";") for parameters in SGR.findall(output.decode("utf-8", "replace"))]
			flat_sent = [";".join(p) for p in sent]
			for wanted in present:
				check(any(wanted == p or re.search(rf"(^|;){re.escape(wanted)}(;|$)", p) for p in flat_sent),
					f"{name} with {label} does not send SGR {wanted}: {flat_sent}")
			for unwanted in absent:
				check(not any(re.search(rf"(^|;){re.escape(unwanted)}(;|$)", p) for p in flat_sent),
					f"{name} with {label} sends SGR {unwanted}: {flat_sent}")
		status, output, _ = run_on_pty([program], scratch, 25, 80, program_environment({"NO_COLOR": "1",
			"COLORTERM": "truecolor"}), stdin_from_pty=False)
		check(colour_parameters(output) == [], f"{name} with NO_COLOR sends colours: {colour_parameters(output)}")

	# The files it reads: what it opens is on the page's list (or is the C
	# library's own reading of libraries, locale and time zone, as the page says).
	files = section(text, "FILES")
	stated = [line.strip() for line in files.splitlines() if re.match(r"^ {7}/\S+$", line)]
	check("/sys/firmware/memmap" in stated and "/dev/mem" in stated, f"FILES names {stated}")
	if shown:
		in_help = re.search(r"^Files: (.*?)(?:\n\n|\Z)", usage, re.MULTILINE | re.DOTALL)
		helped = re.findall(r"(/[\w/]+)", in_help.group(1)) if in_help else []
		check(helped and set(helped) <= set(stated), f"{name} --help names the files {helped}, the page {stated}")
	library = fact(files, r"Besides these it reads only what the C library reads for any program: .*?\((/etc/localtime)\)",
		"the C library's own files")
	if library:
		trace = os.path.join(scratch, "opened")
		status, _, _ = run([need("strace"), "-f", "-qq", "-e", "trace=open,openat", "-o", trace, program], scratch,
			program_environment({"TERM": "dumb"}))
		expect(status, 0, "under strace")
		with open(trace, encoding="utf-8", errors="replace") as opened_lines:
			opened = set(re.findall(r'open(?:at)?\([^"]*"([^"]+)"', opened_lines.read()))
		own = {"/etc/ld.so.cache", library[0]}
		for path in sorted(opened):
			if path in own or re.match(r"^(/usr)?/lib(32|64|x32)?/|^/usr/share/locale/", path):
				continue
			check(any(path == f or path.startswith(f + "/") for f in stated),
				f"{name} opens {path}, which its page's FILES does not name")
	return checked


def check_statuses(name, text, checked):
	"""Every status the page lists was brought about, or is named with the reason it is not."""
	listed = listed_statuses(text)
	check({0, 1, 2} <= listed, f"{name}(1) lists the statuses {sorted(listed)}")
	for status in sorted(listed):
		check(status in checked or (name, status) in NOT_MADE_HERE,
			f"{name}(1) lists the status {status}, which this check neither makes nor names")
	for (program, status), reason in NOT_MADE_HERE.items():
		if program == name:
			check(status in listed, f"{name}(1) no longer lists {status} ({reason}): update NOT_MADE_HERE")
	for status in sorted(checked - listed):
		check(False, f"{name} ended with {status}, which {name}(1) does not list")


def main(arguments):
	"""Reads both pages and runs both programs."""
	if len(arguments) != 2:
		print(__doc__, file=sys.stderr)
		return 2
	build, doc = (os.path.abspath(a) for a in arguments)
	programs = {"kvantometrika": os.path.join(build, "speedtest", "kvantometrika"),
		"lumo": os.path.join(build, "sysreport", "lumo")}
	with tempfile.TemporaryDirectory(prefix="manual-facts-") as scratch:
		for name, program in programs.items():
			text = page_text(doc, f"{name}.1")
			here = os.path.join(scratch, name)
			os.mkdir(here)
			checker = check_kvantometrika if name == "kvantometrika" else check_lumo
			check_statuses(name, text, checker(program, text, here))
	for failure in failures:
		print("FAIL:", failure)
	print("manual facts:", "ok" if not failures else f"{len(failures)} failed")
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
