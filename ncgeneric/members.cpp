// The typed readers and writers of whole variables and of time steps: one sequence of checks around one
// netCDF transfer, for every element type, rank and direction, with or without a time step.
#include <netcdf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "ganto/ncgeneric.hpp"
#include "ncgeneric/common.hpp"
#include "records/hyperslab.hpp"

namespace ganto::ncgeneric {

namespace {

// The element types: the netCDF type a variable must have, the netCDF calls that move it, and the letter
// of the members' names. No member converts between types.
template <nc_type Code, char Letter, auto Get, auto Put>
struct Element {
    static constexpr nc_type code = Code;
    static constexpr char letter = Letter;
    static constexpr auto get = Get;
    static constexpr auto put = Put;
};
template <class T>
struct ElementType;
template <>
struct ElementType<float> : Element<NC_FLOAT, 'r', nc_get_vara_float, nc_put_vara_float> {};
template <>
struct ElementType<int32_t> : Element<NC_INT, 'i', nc_get_vara_int, nc_put_vara_int> {};
template <>
struct ElementType<int16_t> : Element<NC_SHORT, 's', nc_get_vara_short, nc_put_vara_short> {};
template <>
struct ElementType<signed char> : Element<NC_BYTE, 'b', nc_get_vara_schar, nc_put_vara_schar> {};
template <>
struct ElementType<double> : Element<NC_DOUBLE, 'd', nc_get_vara_double, nc_put_vara_double> {};

enum class Direction { read, write };
template <class T, Direction D>
using Grid = std::conditional_t<D == Direction::write, const T*, T*>;

// The dimension roles, fastest first: role k is entry rank - 1 - k of netCDF's dimension list.
constexpr std::array<std::string_view, 4> ROLES = {"COL", "ROW", "LVL", "SPC"};

// What a member asks of the variable: its type, the lengths of its roles (as many as the member's rank)
// and, for the time-step members, a slowest dimension that is the file's unlimited one.
struct Expected {
    nc_type type;
    std::span<const int32_t> lengths;
    bool step;
};

// Locates the variable and checks it (steps 2a to 7, in order): its id, or -1 after the lines of the
// first check that failed.
int checked_variable(int ncid, std::string_view fname, std::string_view vname, const Expected& want) {
    const auto fail = [&](std::string_view text) {
        log_line(variable_line(text, vname, fname));
        return -1;
    };
    const auto fail_call = [&](std::string_view text, int status) {
        log_failure(variable_line(text, vname, fname), status);
        return -1;
    };

    int unlimited = -1;
    if (want.step) {
        const int status = nc_inq_unlimdim(ncid, &unlimited);
        if (status != NC_NOERR) {
            log_failure(file_line("Error reading ID for time-dimension in ", fname), status);
            return -1;
        }
    }

    int varid = -1;
    std::string name;
    const int found = netcdf_name(vname, name) ? nc_inq_varid(ncid, name.c_str(), &varid) : NC_ENOTVAR;
    if (found != NC_NOERR) return fail_call("Error reading ID for variable ", found);

    // The rank first, so that the dimension ids of a variable beyond the module's limit are never stored.
    nc_type type = NC_NAT;
    int rank = 0;
    std::array<int, MAX_RANK> dimids{};
    int status = nc_inq_var(ncid, varid, nullptr, &type, &rank, nullptr, nullptr);
    if (status == NC_NOERR && rank >= 0 && rank <= MAX_RANK) status = nc_inq_vardimid(ncid, varid, dimids.data());
    if (status != NC_NOERR) return fail_call("Error reading NDIMS for  ", status);

    const int roles = static_cast<int>(want.lengths.size());
    if (rank != roles + (want.step ? 1 : 0)) return fail("Bad NDIMS for  ");
    if (want.step && dimids[0] != unlimited) return fail("Bad TIME-DIMENSION for  ");
    if (type != want.type) return fail("Bad TYPE for  ");

    for (int k = 0; k < roles; ++k) {
        const std::string role(ROLES[static_cast<std::size_t>(k)]);
        std::size_t length = 0;
        status = nc_inq_dimlen(ncid, dimids[static_cast<std::size_t>(rank - 1 - k)], &length);
        if (status != NC_NOERR) return fail_call("Error reading " + role + " dimension for  ", status);
        // In signed 64 bits, so that a negative caller length never matches.
        if (static_cast<int64_t>(length) != static_cast<int64_t>(want.lengths[static_cast<std::size_t>(k)])) {
            return fail("Bad " + role + " dimension for  ");
        }
    }
    return varid;
}

// The transfer of step 8: the whole variable (start 1, count the lengths) or one step (start jstep along
// the time dimension, count 1), in one netCDF call straight from or into the grid. A start before the
// first step is refused as netCDF refuses one beyond the last, without reaching netCDF.
template <class T, std::size_t N, Direction D, bool Step>
bool transfer(int ncid, int varid, int32_t jstep, const std::array<int32_t, N>& lengths, Grid<T, D> grid,
              std::string_view fname, std::string_view vname) {
    constexpr std::size_t rank = N + (Step ? 1 : 0);
    std::array<int, rank> start{}, count{};
    for (std::size_t k = 0; k < N; ++k) {
        start[k] = 1;
        count[k] = lengths[k];
    }
    if constexpr (Step) {
        start[N] = jstep;
        count[N] = 1;
    }
    Hyperslab slab;
    int status = NC_EINVALCOORDS;
    if (to_netcdf(start, count, static_cast<int>(rank), slab)) {
        if constexpr (D == Direction::write) {
            status = ElementType<T>::put(ncid, varid, slab.start.data(), slab.count.data(), grid);
        } else {
            status = ElementType<T>::get(ncid, varid, slab.start.data(), slab.count.data(), grid);
        }
    }
    if (status == NC_NOERR) return true;
    log_failure(variable_line("Error reading ", vname, fname), status);
    return false;
}

// The sequence of every member: resolve and open (steps 1 and 2), locate and check (2a to 7), transfer
// (8) and close (9), which runs whenever the open succeeded.
template <class T, std::size_t N, Direction D, bool Step>
bool run(std::string_view fname, int32_t jstep, std::string_view vname, const std::array<int32_t, N>& lengths,
         Grid<T, D> grid) {
    Dataset file(fname);
    if (!file.open(D == Direction::write ? NC_WRITE : NC_NOWRITE)) return false;
    const int varid = checked_variable(file.id(), fname, vname, {ElementType<T>::code, lengths, Step});
    const bool moved = varid >= 0 && transfer<T, N, D, Step>(file.id(), varid, jstep, lengths, grid, fname, vname);
    const bool closed = file.close();
    return moved && closed;
}

}  // namespace

template <class T, std::size_t... Role>
bool Family<T, std::index_sequence<Role...>>::read(std::string_view fname, std::string_view vname,
                                                   Length<Role>... lengths, T* grid) {
    return run<T, sizeof...(Role), Direction::read, false>(fname, 0, vname, {lengths...}, grid);
}

template <class T, std::size_t... Role>
bool Family<T, std::index_sequence<Role...>>::write(std::string_view fname, std::string_view vname,
                                                    Length<Role>... lengths, const T* grid) {
    return run<T, sizeof...(Role), Direction::write, false>(fname, 0, vname, {lengths...}, grid);
}

template <class T, std::size_t... Role>
bool Family<T, std::index_sequence<Role...>>::read_step(std::string_view fname, int32_t jstep, std::string_view vname,
                                                        Length<Role>... lengths, T* grid) {
    return run<T, sizeof...(Role), Direction::read, true>(fname, jstep, vname, {lengths...}, grid);
}

template <class T, std::size_t... Role>
bool Family<T, std::index_sequence<Role...>>::write_step(std::string_view fname, int32_t jstep, std::string_view vname,
                                                         Length<Role>... lengths, const T* grid) {
    return run<T, sizeof...(Role), Direction::write, true>(fname, jstep, vname, {lengths...}, grid);
}

// The members of the public names: every element type at every rank.
template struct Family<float, std::make_index_sequence<0>>;
template struct Family<float, std::make_index_sequence<1>>;
template struct Family<float, std::make_index_sequence<2>>;
template struct Family<float, std::make_index_sequence<3>>;
template struct Family<float, std::make_index_sequence<4>>;
template struct Family<int32_t, std::make_index_sequence<0>>;
template struct Family<int32_t, std::make_index_sequence<1>>;
template struct Family<int32_t, std::make_index_sequence<2>>;
template struct Family<int32_t, std::make_index_sequence<3>>;
template struct Family<int32_t, std::make_index_sequence<4>>;
template struct Family<int16_t, std::make_index_sequence<0>>;
template struct Family<int16_t, std::make_index_sequence<1>>;
template struct Family<int16_t, std::make_index_sequence<2>>;
template struct Family<int16_t, std::make_index_sequence<3>>;
template struct Family<int16_t, std::make_index_sequence<4>>;
template struct Family<signed char, std::make_index_sequence<0>>;
template struct Family<signed char, std::make_index_sequence<1>>;
template struct Family<signed char, std::make_index_sequence<2>>;
template struct Family<signed char, std::make_index_sequence<3>>;
template struct Family<signed char, std::make_index_sequence<4>>;
template struct Family<double, std::make_index_sequence<0>>;
template struct Family<double, std::make_index_sequence<1>>;
template struct Family<double, std::make_index_sequence<2>>;
template struct Family<double, std::make_index_sequence<3>>;
template struct Family<double, std::make_index_sequence<4>>;

}  // namespace ganto::ncgeneric
