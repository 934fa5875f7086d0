// The classic-header check on arbitrary bytes. Besides not crashing, it must decide the same on every
// prefix of the bytes that is long enough to decide at all, and ask only for bytes the file has.
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/classic_header.hpp"

namespace {

using ganto::ClassicCheck;
using ganto::ClassicVerdict;

void expect(bool ok) {
    if (!ok) __builtin_trap();
}

// A verdict is a decision, with a reason exactly when it refuses.
void expect_well_formed(const ClassicCheck& c) {
    expect(c.reason.empty() == (c.verdict != ClassicVerdict::refused));
    expect(c.ok() == (c.verdict == ClassicVerdict::not_classic || c.verdict == ClassicVerdict::valid));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> all(data, size);
    const auto length = static_cast<int64_t>(size);

    const ClassicCheck whole = ganto::check_classic_bytes(all, length);
    expect(whole.verdict != ClassicVerdict::need_more);
    expect_well_formed(whole);

    const std::size_t half = size / 2;
    const ClassicCheck part = ganto::check_classic_bytes(all.first(half), length);
    if (part.verdict == ClassicVerdict::need_more) {
        expect(part.needed > static_cast<int64_t>(half) && part.needed <= length);
    } else {
        expect(part.verdict == whole.verdict && part.reason == whole.reason);
    }

    // The last 8 bytes as a claimed extra length: the header of a long file whose data are not given.
    if (size >= 8) {
        uint64_t extra = 0;
        for (std::size_t k = size - 8; k < size; ++k) extra = (extra << 8) | data[k];
        const int64_t claimed = static_cast<int64_t>(size - 8) + static_cast<int64_t>(extra >> 20);
        const ClassicCheck longer = ganto::check_classic_bytes(all.first(size - 8), claimed);
        if (longer.verdict == ClassicVerdict::need_more) {
            expect(longer.needed > static_cast<int64_t>(size - 8) && longer.needed <= claimed);
        } else {
            expect_well_formed(longer);
        }
    }
    return 0;
}
