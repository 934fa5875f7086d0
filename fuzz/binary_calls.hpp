// The calls of rdvars and wrvars that fuzz_open_binary makes on a native binary file, taken from the file
// itself: 20 integers (4 bytes each, least significant first) in the last line of the header's update
// description, which the library only ever copies as text. make_binary_seeds writes them into its seeds;
// the fuzzer changes them with the rest of the file. fuzz_netcdf_vars takes the same 80 bytes from the head
// of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "backends/binfile.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"

namespace ganto::fuzz {

// Where the calls lie: the 60th line of the update description.
constexpr std::size_t CALLS_AT = binhdr::UPDSC + (MXDLINES3 - 1) * DESCLEN3;
constexpr std::size_t CALLS_BYTES = 80;

// A variable (1 to NVARS, below 1 for all), its start and count arrays (fastest first, from 1; the fifth
// entries, which no native binary file uses, are 1) and the values of one variable in the buffer.
struct WindowCall {
    int vid = 1;
    int start[5] = {1, 1, 1, 1, 1};
    int count[5] = {1, 1, 1, 1, 1};
    int nelems = 0;
};

struct BinaryCalls {
    WindowCall read, write;
};

// Ten integers a call: the variable, four starts, four counts, the values per variable.
inline BinaryCalls decode_calls(const unsigned char* at) {
    BinaryCalls c;
    for (WindowCall* w : {&c.read, &c.write}) {
        w->vid = get_le32(at);
        for (int i = 0; i < 4; ++i) w->start[i] = get_le32(at + 4 + 4 * i);
        for (int i = 0; i < 4; ++i) w->count[i] = get_le32(at + 20 + 4 * i);
        w->nelems = get_le32(at + 36);
        at += 40;
    }
    return c;
}

inline void encode_calls(const BinaryCalls& c, unsigned char* at) {
    for (const WindowCall* w : {&c.read, &c.write}) {
        put_le32(at, w->vid);
        for (int i = 0; i < 4; ++i) put_le32(at + 4 + 4 * i, w->start[i]);
        for (int i = 0; i < 4; ++i) put_le32(at + 20 + 4 * i, w->count[i]);
        put_le32(at + 36, w->nelems);
        at += 40;
    }
}

// Makes call c of rdvars, or of wrvars with the flags into the record, on the slot's file, into a heap
// buffer of exactly `words` words (none for a call the library must refuse) counting up from 0, so that the
// sanitizer sees any word moved beyond it.
inline void call_with_exact_buffer(int fid, const WindowCall& c, bool write, const int flags[2], int record,
                                   std::size_t words) {
    const std::unique_ptr<uint32_t[]> buffer(new uint32_t[words]);
    for (std::size_t i = 0; i < words; ++i) buffer[i] = static_cast<uint32_t>(i);
    if (write) {
        wrvars(fid, c.vid, flags, record, c.start, c.count, c.nelems, buffer.get());
    } else {
        rdvars(fid, c.vid, c.start, c.count, c.nelems, buffer.get());
    }
}

}  // namespace ganto::fuzz
