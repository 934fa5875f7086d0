// Writes and reads a native binary gridded file ("BIN:" path) through write3 and read3, then copies it
// with cp, and prints both times and their ratio. The record routines' total (writing plus reading every
// record) is measured against one copy by cp, which reads and writes the whole file once: the floor of
// the machine for moving its bytes.
//   binfile_bench DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]
// Each side runs RUNS times (default 3); the best run counts.
#include <filesystem>
#include <string>

#include "record_rounds.hpp"

int main(int argc, char** argv) {
    using namespace ganto::bench;
    RecordSizes sizes{2000, 2000, 21, 1, 3};
    const std::string dir = parse_args("binfile_bench", argc, argv, sizes);
    const std::string path = dir + "/records.bin";
    const RecordBench bench{"binfile_bench", "BINBENCH", "BIN:" + path, path, dir + "/copy.bin", "cp"};
    const RecordTimes times = time_rounds(bench, dir, sizes);
    std::filesystem::remove(path);
    print_times(bench, sizes, times, "1.5");
    return 0;
}
