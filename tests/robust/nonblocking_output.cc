// Runs a program with its standard output made non-blocking first, as
// another program sharing the terminal may leave it: the open file
// description is shared, so the program meets EAGAIN once the terminal's
// buffer is full.
#include <fcntl.h>
#include <unistd.h>

// Sets O_NONBLOCK on standard output and runs the command of the arguments.
int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	int flags = fcntl(1, F_GETFL);
	if (flags < 0 || fcntl(1, F_SETFL, flags | O_NONBLOCK) != 0)
		return 126;
	execv(argv[1], argv + 1);
	return 127;
}
