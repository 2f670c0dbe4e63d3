// A driver for the key decoder's fuzz target without libFuzzer: runs a fixed
// corpus and then a number of pseudo-random inputs (the same ones every run),
// or, given file names, the inputs in those files (to replay a finding).
//
//   keys_fuzz_driver [count]        the corpus and count random inputs (default 2000)
//   keys_fuzz_driver file...        each file as one input
//   keys_fuzz_driver --corpus dir   writes the fixed corpus into dir, a seed for libFuzzer
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Runs one input through the target.
void run(const std::string &input)
{
	LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
}

// One piece of the target's input format: two control bytes, then the bytes.
std::string piece(const std::string &bytes, int clock_step, int actions)
{
	std::string out;
	out.push_back(static_cast<char>((clock_step << 5) | static_cast<int>(bytes.size() & 0x1F)));
	out.push_back(static_cast<char>(actions));
	return out + bytes.substr(0, 31);
}

// Inputs that reach every form the decoder knows, split and timed in several ways.
std::vector<std::string> fixed_corpus()
{
	const char *streams[] = {
		"\x1b[A",
		"\x1bOB",
		"\x1b[1;5C",
		"\x1b[3~",
		"\x1b[24;2~",
		"\x1b[[E",
		"\x1b[2$",
		"\x1b[11^",
		"\x1b[a",
		"\x1bOd",
		"\x1bOM",
		"\x1bO2P",
		"\x1b[1;2P",
		"\x1b[24;80R",
		"\x1b[?1;2c",
		"\x1b[<0;1;1M",
		"\x1b[M n!",
		"\x1b[M\x1b\xff\x7f",
		"\x1b[32;78;5M",
		"\x1b",
		"\x1b\x1b",
		"\x1by",
		"\x1b[",
		"\x1bO",
		"\xc3\xa9",
		"\xe2\x82\xac",
		"\xf0\x9f\x98\x80",
		"\x80\xff",
		"\x7f\r\t\n",
		"\x1b[99999999999999999999~",
		"\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;A",
	};
	std::vector<std::string> corpus;
	for (const char *s : streams) {
		std::string bytes(s);
		for (int actions : {0x00, 0x01, 0x05, 0x08, 0x40, 0xB0, 0xFF}) {
			corpus.push_back(piece(bytes, 0, actions));
			// The same stream in two pieces, read within and after the settle time.
			for (int step : {1, 5}) {
				std::size_t half = bytes.size() / 2;
				corpus.push_back(piece(bytes.substr(0, half), 0, 0x01) + piece(bytes.substr(half), step, actions));
			}
		}
	}
	return corpus;
}

// A pseudo-random input, weighted towards the bytes that steer the decoder.
std::string random_input(std::mt19937 &random)
{
	static const std::string steering = "\x1b[O;0123456789~^$@ABCDEFHPQRSZabcdMjy?<\r\x7f\x80\xbf\xc3\xe2\xf0\xff";
	std::uniform_int_distribution<int> length_of(0, 600);
	std::uniform_int_distribution<int> byte_of(0, 255);
	std::uniform_int_distribution<std::size_t> steer_of(0, steering.size() - 1);
	std::string input;
	int length = length_of(random);
	for (int i = 0; i < length; i++) {
		if (byte_of(random) < 160)
			input.push_back(steering[steer_of(random)]);
		else
			input.push_back(static_cast<char>(byte_of(random)));
	}
	return input;
}

// The bytes of a file.
std::string read_file(const char *name)
{
	std::ifstream file(name, std::ios::binary);
	if (!file) {
		std::fprintf(stderr, "keys_fuzz_driver: cannot read %s\n", name);
		std::exit(2);
	}
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// Runs the corpus and the random inputs, or the given files.
int main(int argc, char **argv)
{
	if (argc == 3 && std::string(argv[1]) == "--corpus") {
		std::vector<std::string> corpus = fixed_corpus();
		for (std::size_t i = 0; i < corpus.size(); i++) {
			std::string name = std::string(argv[2]) + "/seed-" + std::to_string(i);
			std::ofstream file(name, std::ios::binary);
			file << corpus[i];
			if (!file) {
				std::fprintf(stderr, "keys_fuzz_driver: cannot write %s\n", name.c_str());
				return 2;
			}
		}
		std::printf("keys_fuzz_driver: %zu seeds written\n", corpus.size());
		return 0;
	}
	if (argc > 1 && std::string(argv[1]).find_first_not_of("0123456789") != std::string::npos) {
		for (int i = 1; i < argc; i++)
			run(read_file(argv[i]));
		std::printf("keys_fuzz_driver: %d files, no findings\n", argc - 1);
		return 0;
	}
	long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
	std::vector<std::string> corpus = fixed_corpus();
	for (const std::string &input : corpus)
		run(input);
	std::mt19937 random(20240531);
	for (long i = 0; i < count; i++)
		run(random_input(random));
	std::printf("keys_fuzz_driver: %zu corpus inputs and %ld random inputs, no findings\n", corpus.size(), count);
	return 0;
}
