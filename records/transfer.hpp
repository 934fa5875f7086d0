// Typed transfers between a record buffer and a netCDF variable, by the variable's data type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/hyperslab.hpp"

namespace ganto {

// The rank of a data variable of the file type; -1 when the type has no netCDF layout.
int data_rank(int ftype);

// Reads or writes the slab of a variable of data type vtype at dst/src, which may start at any 4-byte
// boundary. NC_EBADTYPE for a code that is not a data type.
int get_typed(int ncid, int varid, int vtype, const Hyperslab& slab, void* dst);
int put_typed(int ncid, int varid, int vtype, const Hyperslab& slab, const void* src);

// The address of word `word` (from 1) of a record buffer.
inline void* word_at(void* buffer, int64_t word) { return static_cast<std::byte*>(buffer) + 4 * (word - 1); }
inline const void* word_at(const void* buffer, int64_t word) {
    return static_cast<const std::byte*>(buffer) + 4 * (word - 1);
}

}  // namespace ganto
