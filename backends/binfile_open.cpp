// Opening an existing native binary file: the header is read and checked whole before anything of it
// reaches the slot's entry and state.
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

// The nine reals of the horizontal grid, in the order of the header.
constexpr const char* GRID_REALS[9] = {"P_ALP", "P_BET", "P_GAM", "XCENT", "YCENT", "XORIG", "YORIG", "XCELL", "YCELL"};

}  // namespace

// Opens the existing file at path for slot fid, read-only when mode is 0 and for update otherwise;
// the last argument is unused. Every failure after the header read returns through give_up with
// the state, so nothing of the file reaches the entry.
bool opnbin3(std::string_view path, int fid, int mode, std::string_view) {
    namespace H = binhdr;
    // The slot must already be in the table before a state is made for it.
    if (!file_index(fid, FileIndexNeed::in_table)) {
        report("OPNBIN3:  bad FID");
        return false;
    }
    // The state is owned here until it is moved into fstate at the end.
    std::unique_ptr<BinState> s = new_state("OPNBIN3");
    if (!s) return false;
    std::string cpath;
    if (!checked_path(path, cpath)) {
        report("OPNBIN3:  " + path_too_long());
        return false;
    }
    // errno is cleared so that any value it holds after fopen comes from this call.
    errno = 0;
    s->stream = std::fopen(cpath.c_str(), mode == 0 ? "r" : "r+");
    if (s->stream == nullptr) {
        report("OPNBIN3:  fopen() failure", true);
        return false;
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(BIN_HEADER_BYTES));
    const unsigned char* h = header.data();
    if (!read_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("OPNBIN3:  fread( HEADER ) failure", true);
        return give_up(s, "OPNBIN3");
    }
    // A differing mark only warns: the file is still opened and its words are still decoded by
    // get_le32.
    if (get_le32(h + H::ORDER_MARK) != ident.byte_order) zuwarnc("OPNBIN3", 0, 0, "Byte-order mismatch");

    // Nothing of the header reaches the entry before all of it has been checked.
    const int64_t sizes[3] = {get_le32(h + H::INT_SIZE), get_le32(h + H::REAL_SIZE), get_le32(h + H::DBLE_SIZE)};
    // MXREC holds the highest record written, and a negative one makes the file invalid.
    const int32_t mxrec = get_le32(h + H::MXREC);
    std::array<int32_t, MXVARS3> vtype{};
    // All MXVARS3 type words are taken, whatever NVARS says; record_layout decides how many
    // matter.
    for (int v = 0; v < MXVARS3; ++v) vtype[static_cast<std::size_t>(v)] = get_le32(h + H::VTYPE + 4 * v);
    const LayoutSpec spec{get_le32(h + H::FTYPE),
                          get_le32(h + H::NCOLS),
                          get_le32(h + H::NROWS),
                          get_le32(h + H::NLAYS),
                          get_le32(h + H::NTHIK),
                          get_le32(h + H::NVARS),
                          mxrec,
                          vtype.data(),
                          sizes[0],
                          sizes[1],
                          sizes[2]};
    // grid is a scratch description: grid_reals points at its nine reals, so parsed values land
    // there and reach the entry only after every check passes.
    Bdesc3 grid{};
    const auto reals = grid_reals(grid);
    float vgtop = 0;
    std::array<float, MXLAYERS3 + 1> levels{};
    bool valid = true;
    // The checks stop at the first failure, in this order: sizes, MXREC, layout, reals. The levels
    // are parsed only after record_layout has set s->nlays, which bounds their fields.
    if (sizes[0] != 4 || sizes[1] != 4 || sizes[2] != 8) {
        report("Invalid value sizes:  INT " + num(sizes[0]) + ", REAL " + num(sizes[1]) + ", DOUBLE " + num(sizes[2]));
        valid = false;
    } else if (mxrec < 0) {
        report("Invalid MXREC " + num(mxrec));
        valid = false;
    } else if (!record_layout(spec, *s)) {
        valid = false;
    } else {
        // The loop stops at the first bad field, and GRID_REALS names it by the same index.
        for (std::size_t i = 0; i < reals.size() && valid; ++i) {
            if (!parse_double(h + H::REALS + H::DOUBLE_TEXT * static_cast<int64_t>(i), *reals[i])) {
                report(std::string("Invalid number text in the header field of ") + GRID_REALS[i]);
                valid = false;
            }
        }
        valid = valid && parse_vertical(h, s->nlays, vgtop, levels);
    }
    if (!valid) {
        report("OPNBIN3:  invalid file specification");
        return give_up(s, "OPNBIN3");
    }
    // n is the count that record_layout stored in the state, not the raw header word.
    const int n = s->nvars;
    // The stream stands at the end of the fixed header: the names follow, then the units.
    std::array<Text<NAMELEN3>, MXVARS3> names, units;
    // The names and then the units are read in turn from where the stream stands, so this order
    // matters.
    if (!read_texts(s->stream, names, n)) {
        report("OPNBIN3:  fread( HEADER VNAME ) failure", true);
        return give_up(s, "OPNBIN3");
    }
    if (!read_texts(s->stream, units, n)) {
        report("OPNBIN3:  fread( HEADER UNITS ) failure", true);
        return give_up(s, "OPNBIN3");
    }

    // From here on the entry is written, and no later step can fail.
    FileEntry& e = entry(fid);
    fill_layout_fields(e, *s, get_le32(h + H::GDTYP));
    const auto to = grid_reals(e);
    // Both grid_reals arrays list the nine reals in the same order, so index i matches.
    for (std::size_t i = 0; i < reals.size(); ++i) *to[i] = *reals[i];
    e.SDATE = get_le32(h + H::SDATE);
    e.STIME = get_le32(h + H::STIME);
    e.TSTEP = get_le32(h + H::TSTEP);
    get_text(h + H::GDNAM, e.GDNAM);
    e.VGTYP = get_le32(h + H::VGTYP);
    e.VGTOP = vgtop;
    for (int k = 0; k <= s->nlays; ++k) e.VGLVS[static_cast<std::size_t>(k)] = levels[static_cast<std::size_t>(k)];
    for (int v = 0; v < n; ++v) {
        e.VLIST3D[static_cast<std::size_t>(v)] = names[static_cast<std::size_t>(v)];
        e.UNITS[static_cast<std::size_t>(v)] = units[static_cast<std::size_t>(v)];
    }
    // Stale data of fid is dropped before the new state takes its place at index fid - 1.
    drop_stale(fid);
    fstate[static_cast<std::size_t>(fid - 1)] = std::move(s);
    return true;
}

}  // namespace ganto
