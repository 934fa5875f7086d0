// Generic netCDF I/O by name, for callers that do not go through the file table: creating a plain
// 64-bit-offset netCDF file from lists of dimensions, variables and text attributes, listing a file's
// variables, and reading or writing a whole typed variable, or one step of it along the unlimited
// dimension, by its netCDF name.
//
// Every routine resolves the logical name FNAME to a path (its environment value, or the name itself when
// unset; at most 512 characters, trailing blanks removed), opens or creates the file, does its work and
// closes the file again; nothing is kept between calls. Each answers true on success; every failure is
// logged and answered false, and none ends the run.
//
// Texts are std::string_view holding the caller's blank-padded text of any length: names reach netCDF
// without their trailing blanks, attribute texts at their full length. Lengths are 32-bit signed integers
// in the order NCOLS, NROWS, NLAYS, NSPCS, fastest first; a dimension list given by a caller is reversed
// for netCDF, which lists dimensions slowest first. GRID is the caller's array, column-major (COL fastest,
// then ROW, LVL, SPC), which is netCDF's storage order: a whole variable or one step moves in one netCDF
// call straight from or into it, with no conversion between types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ganto {

// ---- Creation and listing ----

// Creates the file (never over an existing one) with the global attributes "history" and "description",
// the ndims dimensions dnames of lengths dsizes (0: the unlimited one) and the nvars variables vnames of
// netCDF types vtypes and ranks vndims. vdnames holds 7 slots per variable, the 7 of variable i after
// those of variable i-1; slots 1 to vndims(i) name its dimensions out of dnames, fastest first (trailing
// blanks do not count in the match). Each variable gets "long_name" (vlnames), "units" (vunits) and
// "description" (vdescs). An attribute text is written at its full length, trailing blanks included, and
// only when it is not blank. The lists must hold at least ndims (dnames, dsizes), nvars (the per-variable
// lists) and 7 x nvars (vdnames) entries; shorter lists are refused before anything is created.
bool createnc(std::string_view fname, std::string_view history, std::string_view description, int32_t ndims,
              std::span<const std::string_view> dnames, std::span<const int32_t> dsizes, int32_t nvars,
              std::span<const std::string_view> vnames, std::span<const int32_t> vtypes,
              std::span<const int32_t> vndims, std::span<const std::string_view> vdnames,
              std::span<const std::string_view> vunits, std::span<const std::string_view> vlnames,
              std::span<const std::string_view> vdescs);

// Lists the variables of the file, in the order of their netCDF ids, for up to mxvar of them (a capacity
// below 1 lists none; a file holding more is listed in part, after a warning). nvars receives the number
// listed; entry i of each list describes the variable of id i-1: its name and the text of its "units"
// attribute (16 question marks when it has none), each cut or blank-padded to its field's length, its
// netCDF type code and rank, and in vdims(7(i-1)+1 ...) the lengths of its dimensions, fastest first.
// Entries after nvars keep their values. The lists must hold at least mxvar (7 x mxvar for vdims) entries;
// shorter lists are refused before the file is opened.
bool descncvar(std::string_view fname, int32_t mxvar, int32_t& nvars, std::span<const std::span<char>> vnames,
               std::span<const std::span<char>> vunits, std::span<int32_t> vtypes, std::span<int32_t> vndims,
               std::span<int32_t> vdims);

// The fields of a list of fixed-length texts (Text<N>, std::string, ...), as descncvar fills them.
template <class List>
std::vector<std::span<char>> text_fields(List& list) {
    std::vector<std::span<char>> fields;
    fields.reserve(std::size(list));
    for (auto& t : list) fields.emplace_back(t.data(), t.size());
    return fields;
}

// The texts of a list (Text<N>, std::string, ...) as createnc takes them.
template <class List>
std::vector<std::string_view> text_views(const List& list) {
    std::vector<std::string_view> views;
    views.reserve(std::size(list));
    for (const auto& t : list) views.emplace_back(t);
    return views;
}

// ---- Typed readers and writers ----

namespace ncgeneric {

// One 32-bit length per dimension role (COL, ROW, LVL, SPC: as many as the rank).
template <std::size_t Role>
using Length = int32_t;

// The members of one element type whose rank is the length of the role sequence. The library defines
// them for the element types float, int32_t, int16_t, signed char and double and the ranks 0 to 4.
template <class T, class Roles>
struct Family;
template <class T, std::size_t... Role>
struct Family<T, std::index_sequence<Role...>> {
    // A whole variable of the rank.
    static bool read(std::string_view fname, std::string_view vname, Length<Role>... lengths, T* grid);
    static bool write(std::string_view fname, std::string_view vname, Length<Role>... lengths, const T* grid);
    // Step jstep (from 1) of a variable of the rank plus its slowest dimension, the unlimited one.
    static bool read_step(std::string_view fname, int32_t jstep, std::string_view vname, Length<Role>... lengths,
                          T* grid);
    static bool write_step(std::string_view fname, int32_t jstep, std::string_view vname, Length<Role>... lengths,
                           const T* grid);
};
template <class T, int N>
using Members = Family<T, std::make_index_sequence<static_cast<std::size_t>(N)>>;

// The families by element type and rank.
template <class T, int N>
inline constexpr auto readncvar = &Members<T, N>::read;
template <class T, int N>
inline constexpr auto writencvar = &Members<T, N>::write;
template <class T, int N>
inline constexpr auto readnvstep = &Members<T, N>::read_step;
template <class T, int N>
inline constexpr auto writenvstep = &Members<T, N>::write_step;

}  // namespace ncgeneric

// The public names: family, rank digit, "d" and the element-type letter (r float, i int32_t, s int16_t,
// b signed char, d double). Arguments, n the rank:
//   readncvar / writencvar    (FNAME, VNAME, [NCOLS, NROWS, NLAYS, NSPCS: n of them], GRID)
//   readncvec / writencvec    the same for ranks 2 to 4, GRID one flat array (the same members)
//   readnvstep / writenvstep  (FNAME, JSTEP, VNAME, [n lengths], GRID): one step, the variable's rank n + 1
// A reader's GRID receives exactly the product of the lengths, a writer's gives exactly that many. Each
// name is a constant pointer to its member, called like a function: readncvar2dr("F", "V", 4, 3, grid).
inline constexpr auto readncvar0dr = ncgeneric::readncvar<float, 0>;
inline constexpr auto readncvar0di = ncgeneric::readncvar<int32_t, 0>;
inline constexpr auto readncvar0ds = ncgeneric::readncvar<int16_t, 0>;
inline constexpr auto readncvar0db = ncgeneric::readncvar<signed char, 0>;
inline constexpr auto readncvar0dd = ncgeneric::readncvar<double, 0>;
inline constexpr auto readncvar1dr = ncgeneric::readncvar<float, 1>;
inline constexpr auto readncvar1di = ncgeneric::readncvar<int32_t, 1>;
inline constexpr auto readncvar1ds = ncgeneric::readncvar<int16_t, 1>;
inline constexpr auto readncvar1db = ncgeneric::readncvar<signed char, 1>;
inline constexpr auto readncvar1dd = ncgeneric::readncvar<double, 1>;
inline constexpr auto readncvar2dr = ncgeneric::readncvar<float, 2>;
inline constexpr auto readncvar2di = ncgeneric::readncvar<int32_t, 2>;
inline constexpr auto readncvar2ds = ncgeneric::readncvar<int16_t, 2>;
inline constexpr auto readncvar2db = ncgeneric::readncvar<signed char, 2>;
inline constexpr auto readncvar2dd = ncgeneric::readncvar<double, 2>;
inline constexpr auto readncvar3dr = ncgeneric::readncvar<float, 3>;
inline constexpr auto readncvar3di = ncgeneric::readncvar<int32_t, 3>;
inline constexpr auto readncvar3ds = ncgeneric::readncvar<int16_t, 3>;
inline constexpr auto readncvar3db = ncgeneric::readncvar<signed char, 3>;
inline constexpr auto readncvar3dd = ncgeneric::readncvar<double, 3>;
inline constexpr auto readncvar4dr = ncgeneric::readncvar<float, 4>;
inline constexpr auto readncvar4di = ncgeneric::readncvar<int32_t, 4>;
inline constexpr auto readncvar4ds = ncgeneric::readncvar<int16_t, 4>;
inline constexpr auto readncvar4db = ncgeneric::readncvar<signed char, 4>;
inline constexpr auto readncvar4dd = ncgeneric::readncvar<double, 4>;

inline constexpr auto writencvar0dr = ncgeneric::writencvar<float, 0>;
inline constexpr auto writencvar0di = ncgeneric::writencvar<int32_t, 0>;
inline constexpr auto writencvar0ds = ncgeneric::writencvar<int16_t, 0>;
inline constexpr auto writencvar0db = ncgeneric::writencvar<signed char, 0>;
inline constexpr auto writencvar0dd = ncgeneric::writencvar<double, 0>;
inline constexpr auto writencvar1dr = ncgeneric::writencvar<float, 1>;
inline constexpr auto writencvar1di = ncgeneric::writencvar<int32_t, 1>;
inline constexpr auto writencvar1ds = ncgeneric::writencvar<int16_t, 1>;
inline constexpr auto writencvar1db = ncgeneric::writencvar<signed char, 1>;
inline constexpr auto writencvar1dd = ncgeneric::writencvar<double, 1>;
inline constexpr auto writencvar2dr = ncgeneric::writencvar<float, 2>;
inline constexpr auto writencvar2di = ncgeneric::writencvar<int32_t, 2>;
inline constexpr auto writencvar2ds = ncgeneric::writencvar<int16_t, 2>;
inline constexpr auto writencvar2db = ncgeneric::writencvar<signed char, 2>;
inline constexpr auto writencvar2dd = ncgeneric::writencvar<double, 2>;
inline constexpr auto writencvar3dr = ncgeneric::writencvar<float, 3>;
inline constexpr auto writencvar3di = ncgeneric::writencvar<int32_t, 3>;
inline constexpr auto writencvar3ds = ncgeneric::writencvar<int16_t, 3>;
inline constexpr auto writencvar3db = ncgeneric::writencvar<signed char, 3>;
inline constexpr auto writencvar3dd = ncgeneric::writencvar<double, 3>;
inline constexpr auto writencvar4dr = ncgeneric::writencvar<float, 4>;
inline constexpr auto writencvar4di = ncgeneric::writencvar<int32_t, 4>;
inline constexpr auto writencvar4ds = ncgeneric::writencvar<int16_t, 4>;
inline constexpr auto writencvar4db = ncgeneric::writencvar<signed char, 4>;
inline constexpr auto writencvar4dd = ncgeneric::writencvar<double, 4>;

inline constexpr auto readncvec2dr = readncvar2dr;
inline constexpr auto readncvec2di = readncvar2di;
inline constexpr auto readncvec2ds = readncvar2ds;
inline constexpr auto readncvec2db = readncvar2db;
inline constexpr auto readncvec2dd = readncvar2dd;
inline constexpr auto readncvec3dr = readncvar3dr;
inline constexpr auto readncvec3di = readncvar3di;
inline constexpr auto readncvec3ds = readncvar3ds;
inline constexpr auto readncvec3db = readncvar3db;
inline constexpr auto readncvec3dd = readncvar3dd;
inline constexpr auto readncvec4dr = readncvar4dr;
inline constexpr auto readncvec4di = readncvar4di;
inline constexpr auto readncvec4ds = readncvar4ds;
inline constexpr auto readncvec4db = readncvar4db;
inline constexpr auto readncvec4dd = readncvar4dd;

inline constexpr auto writencvec2dr = writencvar2dr;
inline constexpr auto writencvec2di = writencvar2di;
inline constexpr auto writencvec2ds = writencvar2ds;
inline constexpr auto writencvec2db = writencvar2db;
inline constexpr auto writencvec2dd = writencvar2dd;
inline constexpr auto writencvec3dr = writencvar3dr;
inline constexpr auto writencvec3di = writencvar3di;
inline constexpr auto writencvec3ds = writencvar3ds;
inline constexpr auto writencvec3db = writencvar3db;
inline constexpr auto writencvec3dd = writencvar3dd;
inline constexpr auto writencvec4dr = writencvar4dr;
inline constexpr auto writencvec4di = writencvar4di;
inline constexpr auto writencvec4ds = writencvar4ds;
inline constexpr auto writencvec4db = writencvar4db;
inline constexpr auto writencvec4dd = writencvar4dd;

inline constexpr auto readnvstep0dr = ncgeneric::readnvstep<float, 0>;
inline constexpr auto readnvstep0di = ncgeneric::readnvstep<int32_t, 0>;
inline constexpr auto readnvstep0ds = ncgeneric::readnvstep<int16_t, 0>;
inline constexpr auto readnvstep0db = ncgeneric::readnvstep<signed char, 0>;
inline constexpr auto readnvstep0dd = ncgeneric::readnvstep<double, 0>;
inline constexpr auto readnvstep1dr = ncgeneric::readnvstep<float, 1>;
inline constexpr auto readnvstep1di = ncgeneric::readnvstep<int32_t, 1>;
inline constexpr auto readnvstep1ds = ncgeneric::readnvstep<int16_t, 1>;
inline constexpr auto readnvstep1db = ncgeneric::readnvstep<signed char, 1>;
inline constexpr auto readnvstep1dd = ncgeneric::readnvstep<double, 1>;
inline constexpr auto readnvstep2dr = ncgeneric::readnvstep<float, 2>;
inline constexpr auto readnvstep2di = ncgeneric::readnvstep<int32_t, 2>;
inline constexpr auto readnvstep2ds = ncgeneric::readnvstep<int16_t, 2>;
inline constexpr auto readnvstep2db = ncgeneric::readnvstep<signed char, 2>;
inline constexpr auto readnvstep2dd = ncgeneric::readnvstep<double, 2>;
inline constexpr auto readnvstep3dr = ncgeneric::readnvstep<float, 3>;
inline constexpr auto readnvstep3di = ncgeneric::readnvstep<int32_t, 3>;
inline constexpr auto readnvstep3ds = ncgeneric::readnvstep<int16_t, 3>;
inline constexpr auto readnvstep3db = ncgeneric::readnvstep<signed char, 3>;
inline constexpr auto readnvstep3dd = ncgeneric::readnvstep<double, 3>;
inline constexpr auto readnvstep4dr = ncgeneric::readnvstep<float, 4>;
inline constexpr auto readnvstep4di = ncgeneric::readnvstep<int32_t, 4>;
inline constexpr auto readnvstep4ds = ncgeneric::readnvstep<int16_t, 4>;
inline constexpr auto readnvstep4db = ncgeneric::readnvstep<signed char, 4>;
inline constexpr auto readnvstep4dd = ncgeneric::readnvstep<double, 4>;

inline constexpr auto writenvstep0dr = ncgeneric::writenvstep<float, 0>;
inline constexpr auto writenvstep0di = ncgeneric::writenvstep<int32_t, 0>;
inline constexpr auto writenvstep0ds = ncgeneric::writenvstep<int16_t, 0>;
inline constexpr auto writenvstep0db = ncgeneric::writenvstep<signed char, 0>;
inline constexpr auto writenvstep0dd = ncgeneric::writenvstep<double, 0>;
inline constexpr auto writenvstep1dr = ncgeneric::writenvstep<float, 1>;
inline constexpr auto writenvstep1di = ncgeneric::writenvstep<int32_t, 1>;
inline constexpr auto writenvstep1ds = ncgeneric::writenvstep<int16_t, 1>;
inline constexpr auto writenvstep1db = ncgeneric::writenvstep<signed char, 1>;
inline constexpr auto writenvstep1dd = ncgeneric::writenvstep<double, 1>;
inline constexpr auto writenvstep2dr = ncgeneric::writenvstep<float, 2>;
inline constexpr auto writenvstep2di = ncgeneric::writenvstep<int32_t, 2>;
inline constexpr auto writenvstep2ds = ncgeneric::writenvstep<int16_t, 2>;
inline constexpr auto writenvstep2db = ncgeneric::writenvstep<signed char, 2>;
inline constexpr auto writenvstep2dd = ncgeneric::writenvstep<double, 2>;
inline constexpr auto writenvstep3dr = ncgeneric::writenvstep<float, 3>;
inline constexpr auto writenvstep3di = ncgeneric::writenvstep<int32_t, 3>;
inline constexpr auto writenvstep3ds = ncgeneric::writenvstep<int16_t, 3>;
inline constexpr auto writenvstep3db = ncgeneric::writenvstep<signed char, 3>;
inline constexpr auto writenvstep3dd = ncgeneric::writenvstep<double, 3>;
inline constexpr auto writenvstep4dr = ncgeneric::writenvstep<float, 4>;
inline constexpr auto writenvstep4di = ncgeneric::writenvstep<int32_t, 4>;
inline constexpr auto writenvstep4ds = ncgeneric::writenvstep<int16_t, 4>;
inline constexpr auto writenvstep4db = ncgeneric::writenvstep<signed char, 4>;
inline constexpr auto writenvstep4dd = ncgeneric::writenvstep<double, 4>;

}  // namespace ganto
