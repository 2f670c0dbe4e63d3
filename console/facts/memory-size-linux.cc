// The memory query on a Linux host: the firmware's memory map gives the RAM
// that runs contiguously from address 0, as the PC BIOS counts it.
#include "console/facts.h"
#include "facts/readers.h"

#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace {
// The most the count of conventional memory can be, in KB.
constexpr std::uint64_t conventional_limit_kb = 640;

// Regions that begin past this address cannot add to the capped count.
constexpr std::uint64_t conventional_limit_bytes = conventional_limit_kb * 1024;

// The map entry files are a line each; anything longer is not a map entry.
constexpr std::size_t entry_file_limit = 64;

// Entries beyond this many are ignored: a real map has a few dozen.
constexpr int entry_limit = 1024;

// One System RAM region of the memory map: its first and last byte address.
struct map_region {
	std::uint64_t start;
	std::uint64_t end;
};

// The first line of a small file, without its line end; nothing when unreadable or too long.
std::optional<std::string> read_first_line(const std::string &path)
{
	int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (file < 0)
		return std::nullopt;
	char bytes[entry_file_limit + 1];
	std::size_t length = 0;
	while (length < sizeof bytes) {
		ssize_t count = read(file, bytes + length, sizeof bytes - length);
		if (count < 0) {
			close(file);
			return std::nullopt;
		}
		if (count == 0)
			break;
		length += static_cast<std::size_t>(count);
	}
	close(file);
	if (length > entry_file_limit)
		return std::nullopt;
	std::string text(bytes, length);
	std::size_t line_end = text.find('\n');
	if (line_end != std::string::npos)
		text.resize(line_end);
	return text;
}

// A hexadecimal address as the map writes it ("0x9fbff"); nothing when malformed.
std::optional<std::uint64_t> read_address(const std::string &path)
{
	std::optional<std::string> text = read_first_line(path);
	if (!text || text->size() < 3 || (*text)[0] != '0' || ((*text)[1] != 'x' && (*text)[1] != 'X'))
		return std::nullopt;
	std::uint64_t value = 0;
	const char *first = text->data() + 2;
	const char *last = text->data() + text->size();
	auto [stop, error] = std::from_chars(first, last, value, 16);
	if (error != std::errc{} || stop != last)
		return std::nullopt;
	return value;
}

// The System RAM regions of a map directory that begin within conventional
// memory; entries that cannot be read are passed over.
std::vector<map_region> read_ram_regions(const std::string &map_directory)
{
	std::vector<map_region> regions;
	DIR *directory = opendir(map_directory.c_str());
	if (!directory)
		return regions;
	int seen = 0;
	while (dirent *entry = readdir(directory)) {
		if (entry->d_name[0] == '.' || ++seen > entry_limit)
			continue;
		std::string path = map_directory + "/" + entry->d_name + "/";
		std::optional<std::uint64_t> start = read_address(path + "start");
		if (!start || *start > conventional_limit_bytes)
			continue;
		std::optional<std::string> type = read_first_line(path + "type");
		if (!type || *type != "System RAM")
			continue;
		std::optional<std::uint64_t> end = read_address(path + "end");
		if (!end || *end < *start)
			continue;
		regions.push_back({*start, *end});
	}
	closedir(directory);
	return regions;
}

// The number of bytes of RAM that run on without a gap from address 0; 0 when none starts there.
std::uint64_t contiguous_bytes_from_zero(const std::vector<map_region> &regions)
{
	// A firmware may list touching regions separately: follow them on while each
	// next one begins at or before the byte after the reach so far.
	std::uint64_t reach = 0; // one past the last byte known to be RAM
	bool grown = true;
	while (grown && reach <= conventional_limit_bytes) {
		grown = false;
		for (const map_region &region : regions) {
			if (region.start <= reach && region.end >= reach) {
				if (region.end == UINT64_MAX)
					return UINT64_MAX;
				reach = region.end + 1;
				grown = true;
			}
		}
	}
	return reach;
}

// The memory the host reports in its MemTotal line, in KB; 0 when unreadable.
std::uint64_t meminfo_total_kb()
{
	std::FILE *file = std::fopen("/proc/meminfo", "re");
	if (!file)
		return 0;
	unsigned long long total = 0;
	char line[256];
	while (std::fgets(line, sizeof line, file)) {
		if (std::sscanf(line, "MemTotal: %llu kB", &total) == 1)
			break;
	}
	std::fclose(file);
	return total;
}
} // namespace

std::uint16_t conventional_memory_from_map(const std::string &map_directory, std::uint64_t total_memory_kb)
{
	std::uint64_t bytes = contiguous_bytes_from_zero(read_ram_regions(map_directory));
	if (bytes > 0) {
		std::uint64_t kb = bytes / 1024;
		return static_cast<std::uint16_t>(kb < conventional_limit_kb ? kb : conventional_limit_kb);
	}
	if (total_memory_kb >= conventional_limit_kb)
		return static_cast<std::uint16_t>(conventional_limit_kb);
	return static_cast<std::uint16_t>(total_memory_kb);
}

std::uint64_t host_memory_kb()
{
	struct sysinfo facts {};
	if (sysinfo(&facts) == 0 && facts.totalram > 0) {
		std::uint64_t unit = facts.mem_unit > 0 ? facts.mem_unit : 1;
		std::uint64_t total = static_cast<std::uint64_t>(facts.totalram);
		// Kilobytes without overflow: whole kilobytes of units, then the remainder.
		return (total / 1024) * unit + (total % 1024) * unit / 1024;
	}
	return meminfo_total_kb();
}

std::uint16_t conventional_memory_kb()
{
	std::uint64_t total_kb = host_memory_kb();
	// A host that tells nothing of its memory still runs this program, so it has more than 640 KB.
	if (total_kb == 0)
		total_kb = conventional_limit_kb;
	return conventional_memory_from_map("/sys/firmware/memmap", total_kb);
}
