// In-memory files: the storage kind of a logical name whose value is "BUFFERED", and the buffer table
// that their records and the derived reads share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ganto/buffered.hpp"

namespace ganto {

// Creates the in-memory file of the slot that open3 has named from the current file description,
// whatever the open status. A failure frees the slot and any buffer it held.
bool crtbuf3(int fid);

// Releases every buffer of the slot: bufdel3 without its refusal, for the slot's close and creation.
void release_buffers(int fid);

// One variable's buffer: its bytes and their number. data is nullptr when the variable has none.
struct BufferRef {
    std::byte* data = nullptr;
    std::size_t bytes = 0;
};

// Products and sums of sizes that never wrap: a negative factor gives -1, a result beyond 64 bits the
// largest 64-bit value (which no buffer holds).
int64_t saturating_product(int64_t a, int64_t b);
int64_t saturating_sum(int64_t a, int64_t b);

// Bytes of one value of a data type: 4 or 8; 0 for a code that is not one of the four data types.
int64_t value_width(int vtype);

// The buffer of (fid, vid); none when either index lies outside the table.
BufferRef buffer_of(int fid, int vid);
// Gives (fid, vid) a zeroed buffer of the length if it has none; false when the indices lie outside the
// table or the memory cannot be had. An existing buffer is kept as it is.
bool ensure_buffer(int fid, int vid, std::size_t bytes);

// Whether the bytes [offset, offset + length) lie in the buffer; otherwise logs why, naming the routine,
// and answers false. Negative values never fit.
bool within_buffer(std::string_view routine, int fid, int vid, const BufferRef& buf, int64_t offset, int64_t length);
// Whether s names a slot (0 or 1) and n is a count of values (not negative); otherwise logs why.
bool slot_and_count(std::string_view routine, int fid, int vid, int s, int64_t n);
// Sets buf to the buffer of (fid, vid) and checks that the slot_bytes at offset lie in it. A variable
// without a buffer gets a zeroed one first, of the slot's length or twice that (two_slots), once the slot
// is checked against that length: nothing is allocated for a slot that would not fit. Otherwise logs why
// (alloc_failure when the memory cannot be had) and answers false.
bool slot_buffer(std::string_view routine, const char* alloc_failure, int fid, int vid, int64_t offset,
                 int64_t slot_bytes, bool two_slots, BufferRef& buf);

}  // namespace ganto
