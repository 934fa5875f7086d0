// Creating a native binary file from the current file description: the header, the variables' names,
// units and descriptions written, then the slot's entry and state filled.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backends/binfile.hpp"
#include "files/filetable.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

using namespace binfile;

namespace {

// The names, the units or the descriptions of variables 1 to n, one after the other.
template <std::size_t N>
std::vector<unsigned char> texts_of(const std::array<Text<N>, MXVARS3>& texts, int n) {
    std::vector<unsigned char> bytes(N * static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v)
        put_text(bytes.data() + N * static_cast<std::size_t>(v), texts[static_cast<std::size_t>(v)]);
    return bytes;
}

}  // namespace

bool crtbin3(std::string_view path, int fid, std::string_view) {
    if (!file_index(fid, FileIndexNeed::in_table)) {
        report("CRTBIN3:  bad FID");
        return false;
    }
    FileEntry& e = entry(fid);
    const Bdesc3& d = bdesc3;
    const Cdesc3& c = cdesc3;
    std::unique_ptr<BinState> s = new_state("CRTBIN3");
    if (!s) return false;
    const LayoutSpec spec{d.FTYPE, d.NCOLS, d.NROWS, d.NLAYS, d.NTHIK, d.NVARS, 0, d.VTYPE.data(), 4, 4, 8};
    if (!record_layout(spec, *s)) {
        report("CRTBIN3:  invalid file specification");
        return false;
    }
    std::string cpath;
    if (!checked_path(path, cpath)) {
        report("CRTBIN3:  " + path_too_long());
        return false;
    }
    // Created exclusively: a file that appeared at the path since open3 looked is never truncated.
    errno = 0;
    s->stream = std::fopen(cpath.c_str(), "w+x");
    if (s->stream == nullptr) {
        report("CRTBIN3:  fopen() failure", true);
        return false;
    }
    const int n = s->nvars;
    const std::vector<unsigned char> header = header_of(d, c);
    if (!write_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("CRTBIN3:  fwrite( HEADER ) failure");
        return give_up(s, "CRTBIN3");
    }
    struct Part {
        std::vector<unsigned char> bytes;
        const char* failure;
    };
    const Part parts[] = {{texts_of(c.VNAME3D, n), "CRTBIN3:  fwrite( HEADER VNAME ) failure"},
                          {texts_of(c.UNITS, n), "CRTBIN3:  fwrite( HEADER UNITS ) failure"},
                          {texts_of(c.VDESC, n), "CRTBIN3:  fwrite( HEADER VDESC ) failure"}};
    for (const Part& part : parts) {
        if (!write_bytes(s->stream, part.bytes.data(), static_cast<int64_t>(part.bytes.size()))) {
            report(part.failure, true);
            return give_up(s, "CRTBIN3");
        }
    }
    // The one record of a time-independent file starts with every variable flagged as never written, as a
    // netCDF file's fill flags do: zero bytes would be the (0, 0) of written data.
    if (d.TSTEP == 0) {
        std::vector<unsigned char> flags(static_cast<std::size_t>(s->flags_size));
        for (std::size_t i = 0; i < flags.size(); i += 4) put_le32(flags.data() + i, MISSINT3);
        if (!write_bytes(s->stream, flags.data(), s->flags_size)) {
            report("CRTBIN3:  fwrite( TIMESTEP HEADER ) failure", true);
            return give_up(s, "CRTBIN3");
        }
    }
    if (e.VOLATILE) {
        // The stream's buffer first: the descriptor alone does not hold its last bytes.
        errno = 0;
        if (std::fflush(s->stream) != 0) {
            report("CRTBIN3:  fflush( HEADER VDESC ) failure", true);
            return give_up(s, "CRTBIN3");
        }
        if (::fsync(::fileno(s->stream)) != 0) {
            report("CRTBIN3:  fsync( HEADER VDESC ) failure", true);
            return give_up(s, "CRTBIN3");
        }
    }

    fill_layout_fields(e, *s, d.GDTYP);
    const auto from = grid_reals(d);
    const auto to = grid_reals(e);
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = *from[i];
    e.SDATE = d.SDATE;
    e.STIME = d.STIME;
    e.TSTEP = d.TSTEP;
    e.GDNAM = c.GDNAM.view();
    e.VGTYP = d.VGTYP;
    e.VGTOP = d.VGTOP;
    for (int k = 0; k <= s->nlays; ++k) e.VGLVS[static_cast<std::size_t>(k)] = d.VGLVS[static_cast<std::size_t>(k)];
    for (int v = 0; v < n; ++v) {
        e.VLIST3D[static_cast<std::size_t>(v)] = c.VNAME3D[static_cast<std::size_t>(v)].view();
        e.UNITS[static_cast<std::size_t>(v)] = c.UNITS[static_cast<std::size_t>(v)].view();
    }
    drop_stale(fid);
    fstate[static_cast<std::size_t>(fid - 1)] = std::move(s);
    return true;
}

}  // namespace ganto
