#!/bin/sh
# The first process of the test guest (busybox sh). It mounts what the
# programs need, loads the PC speaker driver, and then runs the commands the
# host sends on the serial line, one a line:
#   run NAME=VALUE... PROGRAM   clears /dev/tty1 and runs PROGRAM there as the session
#                               leader with tty1 as its controlling
#                               terminal (Ctrl-C typed there reaches it),
#                               in a clean environment with TERM=linux and
#                               the given variables, in a scratch directory
#   off                         powers the guest off
# Every answer is a line starting with "@@" on the serial line, so that the
# host can tell it from kernel messages: "@@ready" when a command may come,
# "@@ended STATUS" when a program has ended (128 plus the signal number
# after a signal, as the shell gives it).
export PATH=/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp/run
# The driver through which the console's tone control reaches the speaker.
insmod /lib/modules/pcspkr.ko || echo "@@error the PC speaker driver did not load" >/dev/ttyS0
stty -F /dev/ttyS0 -echo -onlcr 115200
exec </dev/ttyS0 >/dev/ttyS0 2>&1
echo "@@ready"
while read -r command arguments; do
	case $command in
	run)
		# A blank console first, so that what the host reads there is this
		# program's and never the last one's.
		printf '\033[H\033[J' >/dev/tty1
		# shellcheck disable=SC2086 # the arguments are the variables and the program, split at blanks
		(cd /tmp/run && exec setsid -c env -i PATH=/bin HOME=/tmp/run TERM=linux $arguments) </dev/tty1 >/dev/tty1 2>&1
		echo "@@ended $?"
		;;
	off) poweroff -f ;;
	*) echo "@@error unknown command $command" ;;
	esac
	echo "@@ready"
done
poweroff -f
