#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a given size and answers one prompt.

    answer-prompt.py [--size COLUMNSxROWS] [--timeout SECONDS] --prompt TEXT --answer KEYS LOG -- COMMAND...

Everything the command writes goes to LOG. Once TEXT has appeared on the
terminal (control sequences left out), KEYS are typed, once. Ends with the
command's exit status (1 for a 0 without the prompt); with 124 when the command did not end within the
timeout (or the prompt never came), after ending the command's process group.
"""

import argparse
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

CONTROL_SEQUENCE = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78MDEc])")


def start_on_terminal(command, columns, rows):
	"""Starts the command as the leader of a new session whose controlling terminal is a fresh pty."""
	master, slave = os.openpty()
	fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

	def take_terminal():
		fcntl.ioctl(0, termios.TIOCSCTTY, 0)

	process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
		preexec_fn=take_terminal, close_fds=True)
	os.close(slave)
	return master, process


def end_group(process):
	"""Ends the command's process group: SIGTERM, then SIGKILL."""
	for sent in (signal.SIGTERM, signal.SIGKILL):
		try:
			os.killpg(process.pid, sent)
		except ProcessLookupError:
			return
		try:
			process.wait(timeout=10)
			return
		except subprocess.TimeoutExpired:
			pass


def main():
	parser = argparse.ArgumentParser()
	parser.add_argument("--size", default="80x25")
	parser.add_argument("--timeout", type=float, default=1800)
	parser.add_argument("--prompt", required=True)
	parser.add_argument("--answer", required=True)
	parser.add_argument("log")
	parser.add_argument("command", nargs="+")
	options = parser.parse_args()
	columns, rows = (int(n) for n in options.size.split("x"))
	prompt = options.prompt.encode()

	master, process = start_on_terminal(options.command, columns, rows)
	deadline = time.monotonic() + options.timeout
	seen = b""
	answered = False
	with open(options.log, "wb") as log:
		while True:
			left = deadline - time.monotonic()
			if left <= 0:
				log.write(b"\n[answer-prompt: timed out" + (b"" if answered else b" before the prompt") + b"]\n")
				end_group(process)
				return 124
			ready, _, _ = select.select([master], [], [], min(left, 1.0))
			if ready:
				try:
					data = os.read(master, 65536)
				except OSError:  # EIO: every holder of the terminal is gone
					data = b""
				if not data:
					break
				log.write(data)
				log.flush()
				if not answered:
					seen = (seen + data)[-65536:]
					if prompt in CONTROL_SEQUENCE.sub(b"", seen):
						os.write(master, options.answer.encode())
						answered = True
			elif process.poll() is not None:
				break
		try:
			status = process.wait(timeout=max(deadline - time.monotonic(), 1))
		except subprocess.TimeoutExpired:
			end_group(process)
			return 124
		if not answered:
			log.write(b"\n[answer-prompt: the prompt never came]\n")
	os.close(master)
	status = status if status >= 0 else 128 - status
	return status if answered or status != 0 else 1


if __name__ == "__main__":
	sys.exit(main())
