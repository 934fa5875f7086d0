// A name declared again in an inner block, which -Wshadow flags: compiled with warnings as errors, it
// builds only where the installed package passes none of the library's own warnings on.
#include "ganto/parms3.hpp"

int shadowed_total(int n) {
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int total = i * ganto::NAMELEN3;
        static_cast<void>(total);
    }
    return total;
}
