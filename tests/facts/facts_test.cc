// The host fact queries against fixtures: kernel release texts, firmware
// memory map directories, and memory devices made of plain files.
#include "console/facts.h"
#include "facts/readers.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// A fresh temporary directory, removed with everything in it at the end of the test.
class fixture_directory : public ::testing::Test {
  protected:
	scratch_directory scratch{"lumo-facts"};
	fs::path root = scratch.path;

	void SetUp() override
	{
		ASSERT_FALSE(root.empty());
	}

	// Writes a file with the given content.
	void write_file(const fs::path &path, const std::string &content)
	{
		fs::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << content;
	}

	// Writes one map entry as the firmware map shows it.
	void write_entry(const std::string &name, const char *start, const char *end, const char *type)
	{
		write_file(root / "memmap" / name / "start", std::string(start) + "\n");
		write_file(root / "memmap" / name / "end", std::string(end) + "\n");
		write_file(root / "memmap" / name / "type", std::string(type) + "\n");
	}

	std::string memmap() const
	{
		return (root / "memmap").string();
	}
};

TEST(version_from_release, takes_major_and_minor_of_the_kernel_release)
{
	struct release_case {
		const char *release;
		int major;
		int minor;
	};
	const release_case cases[] = {
		{"6.1.0-18-amd64", 6, 1},
		{"6.18.44-fc-v5701", 6, 18},
		{"5.10.0", 5, 10},
		{"4.19", 4, 19},
		{"3.0", 3, 0},
		{"2.6.32-754.el6.x86_64", 2, 6},
		{"6", 6, 0},
		{"6.", 6, 0},
		{"6-rc1", 6, 0},
		{"6.x", 6, 0},
		{"300.1", 255, 1},                  // a byte holds at most 255
		{"7.99999999999999999999", 7, 255}, // and long digit runs never overflow
		{"", 0, 0},
		{"v6.1", 0, 0},
		{"-6.1", 0, 0},
	};
	for (const release_case &c : cases) {
		SCOPED_TRACE(std::string("release \"") + c.release + "\"");
		dos_version_value version = version_from_release(c.release);
		EXPECT_EQ(version.major, c.major);
		EXPECT_EQ(version.minor, c.minor);
	}
}

TEST_F(fixture_directory, memory_map_gives_the_ram_from_zero_up_to_its_first_gap_at_most_640_kb)
{
	// One map entry: its directory's name, first and last address, type.
	struct map_entry {
		const char *name;
		const char *start;
		const char *end;
		const char *type;
	};
	struct map_case {
		const char *what;
		std::vector<map_entry> entries;
		int expected_kb;
	};
	const map_case cases[] = {
		{"a region at 0 gives its size",
	     {{"0", "0x0", "0x9fbff", "System RAM"},
	      {"1", "0x9fc00", "0xfffff", "Reserved"},
	      {"2", "0x100000", "0xbfffffff", "System RAM"}},
	     639},
		{"a region is capped at 640", {{"0", "0x0", "0x7fffffff", "System RAM"}}, 640},
		// Listed out of order, and split where the firmware split them.
		{"touching RAM regions count as one",
	     {{"1", "0x58000", "0x9ffff", "System RAM"}, {"0", "0x0", "0x57fff", "System RAM"}},
	     640},
		{"only up to the first gap",
	     {{"0", "0x0", "0x57fff", "System RAM"},
	      {"1", "0x58000", "0x58fff", "Reserved"},
	      {"2", "0x59000", "0x9ffff", "System RAM"}},
	     352},
	};
	for (const map_case &c : cases) {
		SCOPED_TRACE(c.what);
		std::error_code ignored;
		fs::remove_all(memmap(), ignored);
		for (const map_entry &entry : c.entries)
			write_entry(entry.name, entry.start, entry.end, entry.type);
		EXPECT_EQ(conventional_memory_from_map(memmap(), 0), c.expected_kb);
	}
}

TEST_F(fixture_directory, without_ram_at_zero_the_machine_memory_decides)
{
	for (bool reserved : {false, true}) {
		SCOPED_TRACE(reserved ? "region at 0 not System RAM" : "no map directory");
		if (reserved) {
			write_entry("0", "0x0", "0x9fbff", "Reserved");
			write_entry("1", "0x100000", "0xbfffffff", "System RAM");
		}
		EXPECT_EQ(conventional_memory_from_map(memmap(), 16 * 1024 * 1024), 640);
		EXPECT_EQ(conventional_memory_from_map(memmap(), 640), 640);
		EXPECT_EQ(conventional_memory_from_map(memmap(), 512), 512);
		EXPECT_EQ(conventional_memory_from_map(memmap(), 0), 0);
	}
}

TEST_F(fixture_directory, malformed_map_entries_are_passed_over)
{
	write_entry("0", "0", "0x9fbff", "System RAM");               // no 0x
	write_entry("1", "0x0", "0x9fbffz", "System RAM");            // trailing junk
	write_entry("2", "0x0", "0x10000000000000000", "System RAM"); // beyond 64 bits
	write_entry("3", "0x100", "0x0", "System RAM");               // ends before it starts
	write_file(root / "memmap" / "4" / "type", "System RAM\n");   // no start or end
	write_file(root / "memmap" / "5", "not a directory");
	write_file(root / "memmap" / "6" / "type", std::string(4096, 'x'));
	EXPECT_EQ(conventional_memory_from_map(memmap(), 100), 100);
	write_entry("7", "0x0", "0x3ffff", "System RAM");
	EXPECT_EQ(conventional_memory_from_map(memmap(), 100), 256);
}

TEST(host_memory_kb, reports_at_least_640_kb_on_this_machine)
{
	EXPECT_GE(host_memory_kb(), 640u);
}

TEST(machine_is_x86, knows_the_x86_machine_names)
{
	for (const char *name : {"x86_64", "i386", "i486", "i586", "i686"})
		EXPECT_TRUE(machine_is_x86(name)) << name;
	for (const char *name : {"aarch64", "armv7l", "riscv64", "ppc64le", "s390x", "i786", "i86", "", "x86_64x"})
		EXPECT_FALSE(machine_is_x86(name)) << name;
}

TEST_F(fixture_directory, model_byte_is_read_from_the_device_where_it_can_be)
{
	// A sparse file standing in for physical memory, the model byte at 0xFFFFE.
	fs::path device = root / "mem";
	{
		std::ofstream file(device, std::ios::binary);
		file.seekp(0xFFFFE);
		file.put('\xFE');
		file.put('\x00');
	}
	EXPECT_EQ(model_byte_from_device(device.c_str(), "x86_64"), 0xFE);
	EXPECT_EQ(model_byte_from_device(device.c_str(), "i686"), 0xFE);
	// Other hosts never read the address: it need not be ROM there.
	EXPECT_EQ(model_byte_from_device(device.c_str(), "aarch64"), 0x00);
}

TEST_F(fixture_directory, model_byte_falls_back_when_the_device_fails)
{
	fs::path missing = root / "no-such-device";
	fs::path short_device = root / "short";
	write_file(short_device, std::string(16, '\xFF'));
	for (const fs::path &device : {missing, short_device, root}) {
		SCOPED_TRACE(device.string());
		EXPECT_EQ(model_byte_from_device(device.c_str(), "x86_64"), 0xFC);
		EXPECT_EQ(model_byte_from_device(device.c_str(), "riscv64"), 0x00);
	}
}

TEST(machine_model_byte, falls_back_on_this_host_when_dev_mem_is_closed_to_it)
{
	// /dev/mem may be readable, refused or absent here; every way must give a byte without harm.
	std::uint8_t byte = machine_model_byte();
	struct utsname names {};
	ASSERT_EQ(uname(&names), 0);
	int device = open("/dev/mem", O_RDONLY);
	if (device >= 0) {
		close(device);
		GTEST_SKIP() << "/dev/mem is open to this user; it gave " << static_cast<int>(byte);
	}
	EXPECT_EQ(byte, machine_is_x86(names.machine) ? 0xFC : 0x00);
}
} // namespace
