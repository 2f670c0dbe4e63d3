#!/usr/bin/env python3
"""Makes the guest of the Linux console test: a Debian kernel and a tiny initramfs.

    guest.py --build-dir BUILD --cache-dir CACHE --output INITRAMFS

prints the path of the kernel image. The kernel is Debian's own
(linux-image-amd64 as the host's package lists name it), fetched with
apt-get download into CACHE once and kept there: only its image and its PC
speaker module are taken from the package. The initramfs holds busybox
(busybox-static) as init and shell, the built kvantometrika and lumo with
the shared libraries ldd lists for them, the terminfo entry linux, the
C.UTF-8 locale files as the host has them, the speaker module and
init.sh beside this script. Python 3 standard library only.
"""

import argparse
import glob
import gzip
import io
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_META_PACKAGE = "linux-image-amd64"


class GuestError(Exception):
	"""The guest cannot be made; the text says why."""


def kernel_package():
	"""The name of the kernel package the meta package stands for (linux-image-6.1.0-18-amd64, say)."""
	shown = subprocess.run(["apt-cache", "depends", KERNEL_META_PACKAGE], capture_output=True, text=True, check=False)
	names = re.findall(r"Depends: (linux-image-[0-9][^\s]*)", shown.stdout)
	if not names:
		raise GuestError(f"the package lists name no {KERNEL_META_PACKAGE} (apt-get update, as root)")
	return names[0]


def download(package, directory):
	"""Downloads a package's .deb into a directory with apt-get; its path. Updates stale lists once, as root."""
	for attempt in (1, 2):
		fetched = subprocess.run(["apt-get", "download", package], cwd=directory, capture_output=True, text=True,
			check=False)
		debs = glob.glob(os.path.join(directory, f"{package}_*.deb"))
		if fetched.returncode == 0 and debs:
			return debs[0]
		if attempt == 1 and os.geteuid() == 0:
			subprocess.run(["apt-get", "update", "-qq"], capture_output=True, check=False)
	raise GuestError(f"apt-get download {package} failed: {fetched.stderr.strip()}")


def unpack_kernel(deb, target):
	"""Takes the kernel image and the speaker module out of a kernel package into a directory."""
	os.makedirs(target, exist_ok=True)
	contents = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
	found = {}
	with tarfile.open(fileobj=contents.stdout, mode="r|") as archive:
		for member in archive:
			name = os.path.basename(member.name)
			if not member.isfile():
				continue
			if re.fullmatch(r"vmlinuz-.*", name):
				kind = "vmlinuz"
			elif re.fullmatch(r"pcspkr\.ko(\.xz|\.zst|\.gz)?", name):
				kind = "pcspkr"
			else:
				continue
			data = archive.extractfile(member).read()
			if name.endswith(".xz"):
				data = lzma.decompress(data)
			elif name.endswith(".gz"):
				data = gzip.decompress(data)
			elif name.endswith(".zst"):
				data = subprocess.run(["zstd", "-dc"], input=data, capture_output=True, check=True).stdout
			if kind == "vmlinuz":
				found["release"] = name[len("vmlinuz-"):]
			with open(os.path.join(target, kind), "wb") as out:
				out.write(data)
			found[kind] = True
	contents.wait()
	if contents.returncode != 0 or "vmlinuz" not in found or "pcspkr" not in found:
		raise GuestError(f"{deb} holds no kernel image or no pcspkr module")
	with open(os.path.join(target, "release"), "w", encoding="utf-8") as out:
		out.write(found["release"] + "\n")


def fetch_kernel(cache):
	"""The kernel directory in the cache (vmlinuz, pcspkr, release), fetched when it is not there yet."""
	package = kernel_package()
	target = os.path.join(cache, package)
	if all(os.path.exists(os.path.join(target, name)) for name in ("vmlinuz", "pcspkr", "release")):
		return target
	scratch = os.path.join(cache, "download")
	shutil.rmtree(scratch, ignore_errors=True)
	os.makedirs(scratch)
	try:
		unpack_kernel(download(package, scratch), target + ".part")
		shutil.rmtree(target, ignore_errors=True)
		os.rename(target + ".part", target)
	finally:
		shutil.rmtree(scratch, ignore_errors=True)
	return target


def kernel_release(kernel):
	"""The release of a fetched kernel (6.1.0-18-amd64, say)."""
	with open(os.path.join(kernel, "release"), encoding="utf-8") as source:
		return source.read().strip()


def module_dependencies(path):
	"""The modules a kernel module needs, from its modinfo section."""
	with open(path, "rb") as module:
		found = re.search(rb"depends=([^\0]*)\0", module.read())
	return [name for name in (found.group(1).decode() if found else "").split(",") if name]


def shared_libraries(program):
	"""The shared libraries ldd lists for a program, the loader included, as absolute paths."""
	listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=False)
	if listed.returncode != 0:
		raise GuestError(f"ldd {program} failed: {listed.stderr.strip()}")
	paths = []
	for line in listed.stdout.splitlines():
		match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
		if match:
			paths.append(match.group(1))
	return paths


def first_existing(paths, what):
	"""The first path of a list that exists."""
	for path in paths:
		if os.path.exists(path):
			return path
	raise GuestError(f"no {what} on this host (looked in {', '.join(paths)})")


class Archive:
	"""A cpio archive in the newc form the kernel unpacks as its initramfs."""

	def __init__(self):
		self.out = io.BytesIO()
		self.inode = 1
		self.directories = set()

	def entry(self, name, mode, data=b""):
		"""Adds one entry: a directory, a file or a symbolic link (data: its target)."""
		name_bytes = name.encode() + b"\0"
		header = "070701" + "".join(f"{value:08X}" for value in (
			self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
		self.inode += 1
		self.out.write(header.encode() + name_bytes)
		self.out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
		self.out.write(data)
		self.out.write(b"\0" * (-len(data) % 4))

	def directory(self, path):
		"""Adds a directory and the directories above it."""
		path = path.strip("/")
		if not path or path in self.directories:
			return
		self.directory(os.path.dirname(path))
		self.directories.add(path)
		self.entry(path, stat.S_IFDIR | 0o755)

	def file(self, path, data, mode=0o644):
		"""Adds a file with its directories."""
		path = path.strip("/")
		self.directory(os.path.dirname(path))
		self.entry(path, stat.S_IFREG | mode, data)

	def host_file(self, host_path, path=None, mode=None):
		"""Adds a file of the host (links followed) at its own path or another."""
		with open(host_path, "rb") as source:
			data = source.read()
		if mode is None:
			mode = os.stat(host_path).st_mode & 0o777
		self.file(path or host_path, data, mode)

	def symlink(self, path, target):
		"""Adds a symbolic link with its directories."""
		path = path.strip("/")
		self.directory(os.path.dirname(path))
		self.entry(path, stat.S_IFLNK | 0o777, target.encode())

	def finish(self):
		"""The archive's bytes, with the closing entry."""
		self.entry("TRAILER!!!", 0)
		return self.out.getvalue()


def make_initramfs(build, kernel, output):
	"""Writes the initramfs for the programs of a build directory."""
	programs = {
		"kvantometrika": os.path.join(build, "speedtest", "kvantometrika"),
		"lumo": os.path.join(build, "sysreport", "lumo"),
	}
	for path in programs.values():
		if not os.access(path, os.X_OK):
			raise GuestError(f"{path} is missing: build it first")
	archive = Archive()
	for directory in ("bin", "dev", "proc", "sys", "tmp", "etc", "lib/modules"):
		archive.directory(directory)
	archive.host_file(os.path.join(HERE, "init.sh"), "init", 0o755)
	archive.host_file(first_existing(["/bin/busybox", "/usr/bin/busybox"], "busybox (busybox-static)"),
		"bin/busybox", 0o755)
	archive.symlink("bin/sh", "busybox")  # the interpreter of init; init links the other commands
	libraries = set()
	for name, path in programs.items():
		archive.host_file(path, f"bin/{name}", 0o755)
		libraries.update(shared_libraries(path))
	for library in sorted(libraries):
		archive.host_file(os.path.realpath(library), library, 0o755)
	terminfo = first_existing([f"{directory}/l/linux" for directory in
		("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo")], "terminfo entry linux (ncurses-base)")
	archive.host_file(terminfo, "usr/share/terminfo/l/linux")
	locale = first_existing(["/usr/lib/locale/C.utf8", "/usr/lib/locale/C.UTF-8"], "C.UTF-8 locale (libc-bin)")
	for root, _, files in os.walk(locale):
		for name in sorted(files):
			host_path = os.path.join(root, name)
			archive.host_file(host_path, os.path.join("usr/lib/locale/C.utf8", os.path.relpath(host_path, locale)))
	module = os.path.join(kernel, "pcspkr")
	if module_dependencies(module):
		raise GuestError(f"the pcspkr module of this kernel needs {module_dependencies(module)}, which the guest lacks")
	archive.host_file(module, "lib/modules/pcspkr.ko")
	partial = output + ".part"
	with open(partial, "wb") as out:
		out.write(gzip.compress(archive.finish(), compresslevel=1, mtime=0))
	os.replace(partial, output)


def main(arguments):
	"""Fetches the kernel, writes the initramfs and prints the kernel image's path."""
	parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
	parser.add_argument("--build-dir", required=True)
	parser.add_argument("--cache-dir", required=True)
	parser.add_argument("--output", required=True)
	options = parser.parse_args(arguments)
	try:
		kernel = fetch_kernel(os.path.abspath(options.cache_dir))
		make_initramfs(os.path.abspath(options.build_dir), kernel, os.path.abspath(options.output))
	except GuestError as error:
		print(f"guest.py: {error}", file=sys.stderr)
		return 1
	print(os.path.join(kernel, "vmlinuz"))
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
