#!/usr/bin/env python3
"""Checks the README's pictures and the script that makes them.

    check_pictures.py BUILD_DIR

Runs scripts/make-pictures into a scratch directory and checks that both
pictures are well-formed SVG showing the programs' screens: the texts in
their rows and columns, in their colours. The committed pictures in
doc/pictures are checked the same way and compared with the fresh ones
cell by cell (a run's own figures and the host's facts aside), so that the
README never shows a broken or stale picture.
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as element_tree

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import render_svg  # noqa: E402  (the renderer's cell geometry and colours)

SVG = "{http://www.w3.org/2000/svg}"
LIGHT_GREY = render_svg.PC_COLOURS[7]
BLACK = render_svg.PC_COLOURS[0]
CYAN = render_svg.PC_COLOURS[3]

# (row, column, text, colour of the text) on each screen.
EXPECTED = {
	"kvantometrika.svg": [
		(1, 27, "KVANTOMETRIKA v3.11", LIGHT_GREY),
		(3, 33, "End Test", LIGHT_GREY),
		(9, 1, "*** Computer *************** Speed ************************ Time ****", LIGHT_GREY),
		(11, 1, "AT&T Globalyst515(dx66) ---  542.1  -------------------      13.8 sec", LIGHT_GREY),
		(18, 1, "Poisk-1(i8088/4.77mhz) ----  5.8    -------------------    1282.3 sec", LIGHT_GREY),
		(20, 1, "This COMPUTER *************", LIGHT_GREY),
		(20, 49, "Time(sec.)", LIGHT_GREY),
		(22, 1, "Continue TEST(y/n)?", LIGHT_GREY),
	],
	"lumo.svg": [
		(4, 7, "Lumo Utilities v2.0", render_svg.DEFAULT_FOREGROUND),
		(7, 1, "Version DOS on your PC_:", CYAN),
		(8, 1, "DOS RAM on your PC_____:", CYAN),
		(9, 1, "Type your computer_____:", CYAN),
	],
}


def fail(message):
	"""Ends the check with a failure."""
	print(f"FAILED: {message}", file=sys.stderr)
	sys.exit(1)


def screen_cells(path):
	"""The characters drawn as text in a picture: {(row, column): (character, colour)}."""
	try:
		root = element_tree.parse(path).getroot()
	except element_tree.ParseError as error:
		fail(f"{path} is not well-formed XML: {error}")
	if root.tag != f"{SVG}svg":
		fail(f"{path} is not an SVG picture")
	cells = {}
	for text in root.iter(f"{SVG}text"):
		positions = [float(x) for x in text.get("x", "").split()]
		body = text.text or ""
		if len(positions) != len(body):
			fail(f"{path}: a text run has {len(body)} characters and {len(positions)} positions")
		row = round((float(text.get("y")) - render_svg.MARGIN - render_svg.BASELINE) / render_svg.CELL_HEIGHT) + 1
		for x, character in zip(positions, body):
			column = round((x - render_svg.MARGIN) / render_svg.CELL_WIDTH) + 1
			cells[(row, column)] = (character, text.get("fill"))
	return root, cells


def check_picture(path, expected):
	"""A picture shows the texts at their places and in their colours."""
	root, cells = screen_cells(path)
	for row, column, text, colour in expected:
		shown = "".join(cells.get((row, column + offset), (" ", None))[0] for offset in range(len(text)))
		if shown != text:
			fail(f"{os.path.basename(path)} row {row} column {column} shows '{shown}', not '{text}'")
		colours = {cells[(row, column + offset)][1] for offset in range(len(text)) if (row, column + offset) in cells}
		if colours != {colour}:
			fail(f"{os.path.basename(path)}: '{text}' is drawn in {colours}, not {colour}")
	return root


# Cells that hold a run's own values: the speed test's two figures, and
# lumo's facts of the host (from column 25 of rows 7 to 9).
MASKED = {
	"kvantometrika.svg": {(20, column) for column in list(range(28, 36)) + list(range(59, 66))},
	"lumo.svg": {(row, column) for row in (7, 8, 9) for column in range(25, 81)},
}


def check_same_picture(committed, fresh, name):
	"""The committed picture shows what a fresh one shows, cell by cell, its shapes included."""
	committed_root, committed_cells = screen_cells(committed)
	fresh_root, fresh_cells = screen_cells(fresh)
	for cell in sorted(set(committed_cells) | set(fresh_cells)):
		if cell in MASKED[name]:
			continue
		if committed_cells.get(cell, (" ", None)) != fresh_cells.get(cell, (" ", None)):
			fail(f"doc/pictures/{name} is stale at row {cell[0]} column {cell[1]}: it shows "
				f"{committed_cells.get(cell)}, a fresh picture {fresh_cells.get(cell)}; run scripts/make-pictures")

	def shapes(root):
		return sorted(tuple(sorted(rect.attrib.items())) for rect in root.iter(f"{SVG}rect"))
	if shapes(committed_root) != shapes(fresh_root):
		fail(f"doc/pictures/{name} has other shapes than a fresh picture: run scripts/make-pictures")


def main(arguments):
	"""Makes the pictures into a scratch directory and checks them and the committed ones."""
	if len(arguments) != 1:
		print(__doc__, file=sys.stderr)
		return 2
	build = os.path.abspath(arguments[0])
	with tempfile.TemporaryDirectory(prefix="pictures-") as output:
		made = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-pictures"),
			"--build-dir", build, "--output-dir", output], capture_output=True, timeout=55, check=False)
		if made.returncode != 0:
			fail(f"make-pictures ended with {made.returncode}:\n{made.stderr.decode('utf-8', 'replace')}")
		for name, expected in EXPECTED.items():
			root = check_picture(os.path.join(output, name), expected)
			if name == "kvantometrika.svg":
				# The speed test's screen is light grey on black, the frame and bar drawn as shapes.
				fills = {rect.get("fill") for rect in root.iter(f"{SVG}rect")}
				if BLACK not in fills or LIGHT_GREY not in fills:
					fail(f"kvantometrika.svg lacks its black cells or its light grey shapes: {fills}")
		leftovers = sorted(set(os.listdir(output)) - set(EXPECTED))
		if leftovers:
			fail(f"make-pictures left {leftovers} in its output directory")
		for name, expected in EXPECTED.items():
			committed = os.path.join(SOURCE, "doc", "pictures", name)
			if not os.path.exists(committed):
				fail(f"doc/pictures/{name} is missing: run scripts/make-pictures")
			check_picture(committed, expected)
			check_same_picture(committed, os.path.join(output, name), name)
	print("passed")
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
