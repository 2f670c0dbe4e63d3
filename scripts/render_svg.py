#!/usr/bin/env python3
"""Draws a terminal screen, as screen_dump prints it in JSON, as an SVG picture.

Each cell becomes its background colour and its character in a monospace
font; box-drawing lines, block and shade characters are drawn as shapes so
that they join from cell to cell whatever font the viewer has. A colour the
program sent in 24 bits ("fg_rgb", "bg_rgb") is drawn as it was sent; an
ANSI colour index as the PC display's colour of that number; the
terminal's default colours as those of a dark terminal. The cursor is a
blinking underline, as on a PC text screen.

    render_svg.py SCREEN.json OUTPUT.svg [--title TEXT] [--crop]

--crop leaves out the blank rows below the last written row and the cursor.
Python 3 standard library only.
"""

import argparse
import json
import sys
from xml.sax.saxutils import escape

CELL_WIDTH = 10
CELL_HEIGHT = 20
FONT_SIZE = 16.5
BASELINE = 15  # from the top of the cell
MARGIN = 10
LINE = 2  # thickness of a light line
DOUBLE_GAP = 3  # distance of each line of a double pair from the centre
SHADE_DOT = 2.5  # size of one dot of a shade pattern

# The 16 colours of the PC display, by PC colour number.
PC_COLOURS = [
	"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
	"#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
]
# The PC colour of each ANSI colour index 0-7 (the bright forms add 8 to both).
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
DEFAULT_FOREGROUND = "#d0d0d0"
DEFAULT_BACKGROUND = "#161616"
FONT_FAMILY = "'DejaVu Sans Mono', 'Liberation Mono', Menlo, Consolas, monospace"

# Box-drawing characters: the weight of each arm (0 none, 1 light, 2 double),
# in the order up, right, down, left.
BOX_ARMS = {
	"─": (0, 1, 0, 1), "│": (1, 0, 1, 0), "┌": (0, 1, 1, 0), "┐": (0, 0, 1, 1),
	"└": (1, 1, 0, 0), "┘": (1, 0, 0, 1), "├": (1, 1, 1, 0), "┤": (1, 0, 1, 1),
	"┬": (0, 1, 1, 1), "┴": (1, 1, 0, 1), "┼": (1, 1, 1, 1),
	"═": (0, 2, 0, 2), "║": (2, 0, 2, 0), "╔": (0, 2, 2, 0), "╗": (0, 0, 2, 2),
	"╚": (2, 2, 0, 0), "╝": (2, 0, 0, 2), "╠": (2, 2, 2, 0), "╣": (2, 0, 2, 2),
	"╦": (0, 2, 2, 2), "╩": (2, 2, 0, 2), "╬": (2, 2, 2, 2),
	"╒": (0, 2, 1, 0), "╓": (0, 1, 2, 0), "╕": (0, 0, 1, 2), "╖": (0, 0, 2, 1),
	"╘": (1, 2, 0, 0), "╙": (2, 1, 0, 0), "╛": (1, 0, 0, 2), "╜": (2, 0, 0, 1),
	"╞": (1, 2, 1, 0), "╟": (2, 1, 2, 0), "╡": (1, 0, 1, 2), "╢": (2, 0, 2, 1),
	"╤": (0, 2, 1, 2), "╥": (0, 1, 2, 1), "╧": (1, 2, 0, 2), "╨": (2, 1, 0, 1),
	"╪": (1, 2, 1, 2), "╫": (2, 1, 2, 1),
}
# Block characters: the filled part of the cell as fractions (left, top, width, height).
BLOCKS = {
	"█": (0, 0, 1, 1), "▀": (0, 0, 1, 0.5), "▄": (0, 0.5, 1, 0.5),
	"▌": (0, 0, 0.5, 1), "▐": (0.5, 0, 0.5, 1),
}
# Shade characters: the dots of a 4 x 2 dot tile that show the foreground.
SHADES = {
	"░": ((0, 0), (2, 1)),
	"▒": ((0, 0), (2, 0), (1, 1), (3, 1)),
	"▓": ((1, 0), (2, 0), (3, 0), (0, 1), (1, 1), (3, 1)),
}
SHADE_NAMES = {"░": "light", "▒": "medium", "▓": "dark"}


def colour_of(index, default):
	"""The colour of an ANSI colour index 0-15, or the default for -1."""
	if not isinstance(index, int) or index < 0 or index > 15:
		return default
	return PC_COLOURS[PC_OF_ANSI[index % 8] + (8 if index >= 8 else 0)]


def exact_colour(text):
	"""A 24-bit colour "#RRGGBB" as drawn ("#rrggbb"), or None for anything else."""
	if not isinstance(text, str) or len(text) != 7 or text[0] != "#":
		return None
	try:
		int(text[1:], 16)
	except ValueError:
		return None
	return text.lower()


def cell_colours(cell):
	"""The foreground and background colour a cell is drawn in."""
	foreground = exact_colour(cell.get("fg_rgb")) or colour_of(cell.get("fg", -1), DEFAULT_FOREGROUND)
	background = exact_colour(cell.get("bg_rgb")) or colour_of(cell.get("bg", -1), DEFAULT_BACKGROUND)
	if cell.get("reverse"):
		foreground, background = background, foreground
	return foreground, background


def number(value):
	"""A coordinate as short text."""
	text = f"{value:.2f}".rstrip("0").rstrip(".")
	return text if text else "0"


def rect(x, y, width, height, fill, extra=""):
	"""One filled rectangle."""
	return (f'<rect x="{number(x)}" y="{number(y)}" width="{number(width)}" '
		f'height="{number(height)}" fill="{fill}"{extra}/>')


def box_shapes(arms, left, top, fill):
	"""The rectangles of a box-drawing character in the cell at (left, top)."""
	up, right, down, left_arm = arms
	cx = left + CELL_WIDTH / 2
	cy = top + CELL_HEIGHT / 2
	half = LINE / 2
	gap = DOUBLE_GAP
	shapes = []

	def horizontal(x1, x2, y):
		shapes.append(rect(min(x1, x2), y - half, abs(x2 - x1), LINE, fill))

	def vertical(y1, y2, x):
		shapes.append(rect(x - half, min(y1, y2), LINE, abs(y2 - y1), fill))

	def start_of(centre, sign, near, far, straight):
		"""Where a line running from the centre toward an edge (sign +1 or -1) begins.

		near is the weight of the crossing arm on the line's own side, far of the
		one on the other side, straight of the arm that continues the line."""
		if near == 2:
			return centre + sign * (gap - half)  # meets the inner line of a double arm
		if near == 1 or straight or far == 1:
			return centre - sign * half  # runs on to the centre or a light line
		if far == 2:
			return centre - sign * (gap + half)  # turns the corner into the outer line
		return centre - sign * half

	# A light arm runs from the edge to the centre, or on to the far line of a double arm across it.
	across_horizontal = 2 in (right, left_arm)
	across_vertical = 2 in (up, down)
	if right == 1:
		horizontal(cx - (gap + half if across_vertical else half), left + CELL_WIDTH, cy)
	if left_arm == 1:
		horizontal(left, cx + (gap + half if across_vertical else half), cy)
	if up == 1:
		vertical(top, cy + (gap + half if across_horizontal else half), cx)
	if down == 1:
		vertical(cy - (gap + half if across_horizontal else half), top + CELL_HEIGHT, cx)

	# A double arm is a pair of lines, each stopping where it meets the arms across it.
	if right == 2:
		horizontal(start_of(cx, 1, up, down, left_arm), left + CELL_WIDTH, cy - gap)
		horizontal(start_of(cx, 1, down, up, left_arm), left + CELL_WIDTH, cy + gap)
	if left_arm == 2:
		horizontal(start_of(cx, -1, up, down, right), left, cy - gap)
		horizontal(start_of(cx, -1, down, up, right), left, cy + gap)
	if down == 2:
		vertical(start_of(cy, 1, left_arm, right, up), top + CELL_HEIGHT, cx - gap)
		vertical(start_of(cy, 1, right, left_arm, up), top + CELL_HEIGHT, cx + gap)
	if up == 2:
		vertical(start_of(cy, -1, left_arm, right, down), top, cx - gap)
		vertical(start_of(cy, -1, right, left_arm, down), top, cx + gap)
	return shapes


def shade_pattern_id(character, fill):
	"""The id of the dot pattern of a shade character in a colour."""
	return f"shade-{SHADE_NAMES[character]}-{fill.lstrip('#')}"


def shade_pattern(character, fill):
	"""The definition of the dot pattern of a shade character in a colour."""
	dots = "".join(rect(x * SHADE_DOT, y * SHADE_DOT, SHADE_DOT, SHADE_DOT, fill) for x, y in SHADES[character])
	return (f'<pattern id="{shade_pattern_id(character, fill)}" patternUnits="userSpaceOnUse" '
		f'width="{number(4 * SHADE_DOT)}" height="{number(2 * SHADE_DOT)}">{dots}</pattern>')


def is_shape(character):
	"""Whether a character is drawn as a shape rather than as a glyph."""
	return character in BOX_ARMS or character in BLOCKS or character in SHADES


def rows_to_draw(screen, crop):
	"""The number of rows the picture shows."""
	cells = screen["cells"]
	if not crop:
		return len(cells)
	last = 0
	for index, row in enumerate(cells, start=1):
		if any(cell.get("text", " ").strip() for cell in row):
			last = index
	cursor = screen.get("cursor", {})
	if cursor.get("visible"):
		last = max(last, int(cursor.get("row", 0)))
	return max(last, 1)


def render(screen, title, crop=False):
	"""The SVG text of a screen."""
	cells = screen["cells"]
	row_count = rows_to_draw(screen, crop)
	column_count = max((len(row) for row in cells[:row_count]), default=0)
	width = column_count * CELL_WIDTH + 2 * MARGIN
	height = row_count * CELL_HEIGHT + 2 * MARGIN
	patterns = {}
	backgrounds = []
	shapes = []
	texts = []
	for row_index, row in enumerate(cells[:row_count]):
		top = MARGIN + row_index * CELL_HEIGHT
		# Backgrounds: one rectangle for each run of cells of one colour.
		run_start = 0
		for column in range(1, len(row) + 1):
			if column == len(row) or cell_colours(row[column])[1] != cell_colours(row[run_start])[1]:
				colour = cell_colours(row[run_start])[1]
				if colour != DEFAULT_BACKGROUND:
					backgrounds.append(rect(MARGIN + run_start * CELL_WIDTH, top,
						(column - run_start) * CELL_WIDTH, CELL_HEIGHT, colour))
				run_start = column
		# Characters: shapes one by one, glyphs in runs of one style.
		run = []

		def flush():
			while run and run[-1][1] == " ":
				run.pop()
			while run and run[0][1] == " ":
				run.pop(0)
			if not run:
				return
			first = row[run[0][0]]
			foreground, _ = cell_colours(first)
			positions = " ".join(number(MARGIN + index * CELL_WIDTH) for index, _ in run)
			extra = ' font-weight="bold"' if first.get("bold") else ""
			body = escape("".join(character for _, character in run))
			blink = ""
			if first.get("blink"):
				blink = ('<animate attributeName="opacity" values="1;0" dur="1.07s" '
					'calcMode="discrete" repeatCount="indefinite"/>')
			texts.append(f'<text x="{positions}" y="{number(top + BASELINE)}" fill="{foreground}"{extra}>'
				f'{body}{blink}</text>')
			run.clear()

		def style(cell):
			return (cell_colours(cell)[0], bool(cell.get("bold")), bool(cell.get("blink")))

		for index, cell in enumerate(row):
			character = cell.get("text") or " "
			left = MARGIN + index * CELL_WIDTH
			foreground, _ = cell_colours(cell)
			if is_shape(character):
				flush()
				if character in BOX_ARMS:
					shapes.extend(box_shapes(BOX_ARMS[character], left, top, foreground))
				elif character in BLOCKS:
					x, y, w, h = BLOCKS[character]
					shapes.append(rect(left + x * CELL_WIDTH, top + y * CELL_HEIGHT,
						w * CELL_WIDTH, h * CELL_HEIGHT, foreground))
				else:
					key = shade_pattern_id(character, foreground)
					patterns.setdefault(key, shade_pattern(character, foreground))
					shapes.append(rect(left, top, CELL_WIDTH, CELL_HEIGHT, f"url(#{key})"))
				continue
			if run and character != " " and style(row[run[0][0]]) != style(cell):
				flush()
			if character == " " and not run:
				continue
			run.append((index, character))
		flush()

	cursor_shape = ""
	cursor = screen.get("cursor", {})
	cursor_row = int(cursor.get("row", 0))
	cursor_column = int(cursor.get("column", 0))
	if cursor.get("visible") and 1 <= cursor_row <= row_count and 1 <= cursor_column <= column_count:
		under = cells[cursor_row - 1][cursor_column - 1] if cursor_column <= len(cells[cursor_row - 1]) else {}
		colour = cell_colours(under)[0]
		cursor_shape = (f'<rect x="{number(MARGIN + (cursor_column - 1) * CELL_WIDTH)}" '
			f'y="{number(MARGIN + cursor_row * CELL_HEIGHT - 3)}" width="{CELL_WIDTH}" height="2" fill="{colour}">'
			'<animate attributeName="opacity" values="1;0" dur="1.07s" calcMode="discrete" '
			'repeatCount="indefinite"/></rect>')

	parts = [
		'<?xml version="1.0" encoding="UTF-8"?>',
		f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
		f'viewBox="0 0 {width} {height}" role="img" aria-label="{escape(title, {chr(34): "&quot;"})}">',
		f"<title>{escape(title)}</title>",
	]
	if patterns:
		parts.append("<defs>" + "".join(patterns.values()) + "</defs>")
	parts.append(rect(0, 0, width, height, DEFAULT_BACKGROUND, ' rx="6"'))
	parts.extend(backgrounds)
	parts.append('<g shape-rendering="crispEdges">')
	parts.extend(shapes)
	parts.append("</g>")
	parts.append(f'<g font-family="{FONT_FAMILY}" font-size="{FONT_SIZE}" xml:space="preserve">')
	parts.extend(texts)
	parts.append("</g>")
	if cursor_shape:
		parts.append(cursor_shape)
	parts.append("</svg>")
	return "\n".join(parts) + "\n"


def main(arguments):
	"""Reads the screen's JSON and writes its picture."""
	parser = argparse.ArgumentParser(description="Draws a screen_dump JSON screen as an SVG picture.")
	parser.add_argument("screen", help="the JSON printed by screen_dump")
	parser.add_argument("output", help="the SVG file to write")
	parser.add_argument("--title", default="terminal screen", help="the picture's title")
	parser.add_argument("--crop", action="store_true", help="leave out the blank rows at the bottom")
	options = parser.parse_args(arguments)
	with open(options.screen, encoding="utf-8") as source:
		screen = json.load(source)
	with open(options.output, "w", encoding="utf-8") as target:
		target.write(render(screen, options.title, options.crop))
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
