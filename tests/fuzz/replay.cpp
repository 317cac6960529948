// Replays a fuzz target without libFuzzer: every file of its kept corpus,
// then a fixed number of inputs from a seeded generator, each in a heap
// block of exactly its size so that a read past the input is seen.
//
//   <target> CORPUS_DIR [RANDOM_INPUTS [SEED [LONGEST]]]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz_input.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

std::string current; // what runs now, for the report of a crash
const std::vector<std::uint8_t>* random_input = nullptr;

// A random input that crashed is kept as a file, to go into the corpus.
void report_current()
{
    if (current.empty()) return;
    std::fprintf(stderr, "while replaying %s\n", current.c_str());
    if (random_input == nullptr) return;
    if (std::FILE* out = std::fopen("crash-random", "wb")) {
        std::fwrite(random_input->data(), 1, random_input->size(), out);
        std::fclose(out);
        std::fprintf(stderr, "the input is kept as ./crash-random\n");
    }
}

extern "C" void on_signal(int signal)
{
    report_current();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const std::vector<std::uint8_t>& input)
{
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), input.size());
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [RANDOM_INPUTS [SEED [LONGEST]]]\n", argv[0]);
        return 64;
    }
    const std::filesystem::path corpus = argv[1];
    const unsigned long random_inputs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    const std::size_t longest = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1024;
    std::signal(SIGABRT, on_signal);
    std::signal(SIGSEGV, on_signal);
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_death_callback(report_current);
#endif

    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(corpus))
        for (const auto& entry : std::filesystem::directory_iterator(corpus))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        current = file.string();
        run(file_bytes(file));
    }

    std::mt19937_64 generator(seed);
    std::vector<std::uint8_t> input;
    for (unsigned long i = 0; i < random_inputs; ++i) {
        // Mostly short inputs, now and then one up to the longest.
        const std::size_t bound = generator() % 8 == 0 ? longest : std::min<std::size_t>(longest, 64);
        input.resize(generator() % (bound + 1));
        for (auto& byte : input)
            byte = static_cast<std::uint8_t>(generator());
        current = "random input " + std::to_string(i) + " of seed " + std::to_string(seed);
        random_input = &input;
        run(input);
    }
    current.clear();
    std::printf("%zu corpus files and %lu random inputs held\n", files.size(), random_inputs);
    return 0;
}
