// What the kernel tells of a running process under /proc: its state, the
// processor time it has used and the times it has woken. Headers alone, for
// the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

// The fields of /proc/PID/stat after the command's name, from the state
// (field 3) on; empty when the process is gone.
inline std::string process_stat_fields(int pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	std::size_t name_end = text.rfind(')');
	return name_end == std::string::npos || text.size() < name_end + 2 ? std::string() : text.substr(name_end + 2);
}

// The process's state letter ('R', 'S', 'T', 'Z', ...); '\0' when it is gone.
inline char process_state(int pid)
{
	std::string fields = process_stat_fields(pid);
	return fields.empty() ? '\0' : fields[0];
}

// The processor time (user and system) the process has used so far, in seconds; -1 if unknown.
inline double processor_seconds(int pid)
{
	std::istringstream fields(process_stat_fields(pid));
	std::string field;
	double ticks = 0;
	int index = 3;
	for (; index <= 15 && fields >> field; index++)
		if (index == 14 || index == 15)
			ticks += std::stod(field); // utime and stime
	if (index <= 15)
		return -1;
	return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The voluntary context switches of every thread of a process so far: each is a wake-up.
inline long wake_ups(int pid)
{
	long total = 0;
	std::error_code ignored;
	for (const std::filesystem::directory_entry &task :
	     std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
		std::ifstream status(task.path() / "status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				total += std::stol(line.substr(line.find(':') + 1));
	}
	return total;
}

// The children of a process that have not ended (a zombie not yet reaped counts as ended).
inline std::vector<int> live_children(int pid)
{
	std::vector<int> live;
	std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	int child = 0;
	while (children >> child) {
		char state = process_state(child);
		if (state != '\0' && state != 'Z')
			live.push_back(child);
	}
	return live;
}

// How long ago the process started, in seconds, to the kernel's clock tick
// (its start time, field 22 of /proc/PID/stat, against /proc/uptime); -1
// when it is gone.
inline double process_age_seconds(int pid)
{
	std::istringstream fields(process_stat_fields(pid));
	std::string field;
	int index = 3;
	while (index < 22 && fields >> field)
		index++;
	double started_ticks = 0;
	if (index < 22 || !(fields >> started_ticks))
		return -1;
	std::ifstream uptime_file("/proc/uptime");
	double uptime = 0;
	if (!(uptime_file >> uptime))
		return -1;
	return uptime - started_ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
