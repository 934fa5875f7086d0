// Writes and reads one whole float variable of NCOLS x NROWS x NLAYS values through writencvar3dr and
// readncvar3dr and, in the same run and on the same file, through the plain netCDF-C calls that any
// program needs for it (open, find the variable, one transfer, close), and prints the medians and their
// ratio. The two sides alternate within each round, and which goes first alternates between rounds; a
// warm-up round is not counted.
//   ncgeneric_bench DIR [NCOLS NROWS NLAYS [ROUNDS]]
#include <netcdf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ganto/ncgeneric.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ncgeneric_bench: %s\n", what.c_str());
    std::exit(1);
}

template <class F>
double timed(F body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void check(int status, const char* what) {
    if (status != NC_NOERR) fail(std::string(what) + ": " + nc_strerror(status));
}

// The plain calls: the floor for moving the variable between a caller's array and the file.
void plain_write(const std::string& path, const std::vector<float>& grid) {
    int ncid = -1, varid = -1;
    check(nc_open(path.c_str(), NC_WRITE, &ncid), "nc_open");
    check(nc_inq_varid(ncid, "V", &varid), "nc_inq_varid");
    check(nc_put_var_float(ncid, varid, grid.data()), "nc_put_var_float");
    check(nc_close(ncid), "nc_close");
}

void plain_read(const std::string& path, std::vector<float>& grid) {
    int ncid = -1, varid = -1;
    check(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open");
    check(nc_inq_varid(ncid, "V", &varid), "nc_inq_varid");
    check(nc_get_var_float(ncid, varid, grid.data()), "nc_get_var_float");
    check(nc_close(ncid), "nc_close");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    if (argc < 2) fail("usage: ncgeneric_bench DIR [NCOLS NROWS NLAYS [ROUNDS]]");
    const std::string dir = argv[1];
    const int ncols = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int nrows = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int nlays = argc > 4 ? std::atoi(argv[4]) : 21;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    if (ncols < 1 || nrows < 1 || nlays < 1 || rounds < 1) fail("bad sizes");
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", (dir + "/bench.log").c_str(), 1);

    const std::string path = dir + "/ncgeneric.nc";
    std::filesystem::remove(path);
    const std::vector<std::string_view> dims = {"col", "row", "lay"}, vars = {"V"}, none = {""};
    const std::vector<std::string_view> slots = {"col", "row", "lay", "", "", "", ""};
    if (!createnc(path, "", "", 3, dims, std::vector<int32_t>{ncols, nrows, nlays}, 1, vars,
                  std::vector<int32_t>{NC_FLOAT}, std::vector<int32_t>{3}, slots, none, none, none)) {
        fail("cannot create " + path);
    }

    const std::size_t n = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows) * nlays;
    std::vector<float> grid(n), got(n);
    for (std::size_t i = 0; i < n; ++i) grid[i] = 1e-3f * static_cast<float>(i % 1000003);

    std::vector<double> module_write, module_read, plain_write_t, plain_read_t;
    for (int round = 0; round <= rounds; ++round) {
        const auto module_side = [&] {
            const double w = timed([&] {
                if (!writencvar3dr(path, "V", ncols, nrows, nlays, grid.data())) fail("writencvar3dr failed");
            });
            const double r = timed([&] {
                if (!readncvar3dr(path, "V", ncols, nrows, nlays, got.data())) fail("readncvar3dr failed");
            });
            if (round > 0) {
                module_write.push_back(w);
                module_read.push_back(r);
            }
        };
        const auto plain_side = [&] {
            const double w = timed([&] { plain_write(path, grid); });
            const double r = timed([&] { plain_read(path, got); });
            if (round > 0) {
                plain_write_t.push_back(w);
                plain_read_t.push_back(r);
            }
        };
        if (round % 2 == 0) {
            module_side();
            plain_side();
        } else {
            plain_side();
            module_side();
        }
        if (std::memcmp(grid.data(), got.data(), n * sizeof(float)) != 0) fail("the values read back differ");
        grid[static_cast<std::size_t>(round) % n] += 1;  // each round writes other values
    }

    const double mw = median(module_write), mr = median(module_read);
    const double pw = median(plain_write_t), pr = median(plain_read_t);
    const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    std::filesystem::remove(path);
    std::printf("variable: %d x %d x %d floats (%.0f MiB), medians of %d rounds after a warm-up\n", ncols, nrows, nlays,
                mib, rounds);
    std::printf("writencvar3dr: %.3f s   readncvar3dr: %.3f s   total: %.3f s\n", mw, mr, mw + mr);
    std::printf("netCDF-C:      %.3f s   read:         %.3f s   total: %.3f s\n", pw, pr, pw + pr);
    std::printf("ratio module/netCDF-C: write %.3f  read %.3f  total %.3f (target: within 1.1)\n", mw / pw, mr / pr,
                (mw + mr) / (pw + pr));
    return 0;
}
