// Writes and reads a gridded file through write3 and read3, then copies it with nccopy, and prints both
// times and their ratio. The record routines' total (writing plus reading every record) is measured against
// one copy by nccopy, which reads and writes the whole file once: the floor for any program that moves it.
//   records_bench DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]
// Each side runs RUNS times (default 3); the best run counts.
#include <string>

#include "record_rounds.hpp"

int main(int argc, char** argv) {
    using namespace ganto::bench;
    RecordSizes sizes{1000, 1000, 20, 3, 3};
    const std::string dir = parse_args("records_bench", argc, argv, sizes);
    const std::string path = dir + "/records.nc";
    const RecordBench bench{"records_bench", "RECBENCH", path, path, dir + "/copy.nc", "nccopy"};
    print_times(bench, sizes, time_rounds(bench, dir, sizes), "1.2");
    return 0;
}
