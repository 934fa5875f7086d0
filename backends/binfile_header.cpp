// The header of native binary files: the identification that new headers are stamped with, the fixed
// header written from a description, the number texts of its reals parsed, and dscbin3, which re-reads an
// open file's header into the description.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/binfile.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/state3.hpp"

namespace ganto {

using namespace binfile;

Identification binfile::ident;

namespace {

// The mark that initbin3 sets: the header holds it as the bytes 00 01 02 03.
constexpr int32_t BYTE_ORDER_MARK = 50462976;

// ---- The header's texts of reals ----

void put_double_text(unsigned char* to, double v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%27.19e", v);  // at most 27 characters for any double
    std::memset(to, 0, binhdr::DOUBLE_TEXT);
    std::memcpy(to, text, static_cast<std::size_t>(std::clamp(n, 0, 27)));
}

void put_float_text(unsigned char* to, float v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%15.9e", static_cast<double>(v));
    std::memset(to, 0, binhdr::FLOAT_TEXT);
    std::memcpy(to, text, static_cast<std::size_t>(std::clamp(n, 0, 16)));  // a negative value fills the field
}

// Whether the text, which ends at its zero byte, holds one number, blanks around it allowed.
bool whole_number(const char* text, const char* end) {
    if (end == text) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

}  // namespace

// The reals are parsed from bounded copies of their fields: a double's field must end in a zero byte, a
// float's field may be full.
bool binfile::parse_double(const unsigned char* field, double& v) {
    char text[binhdr::DOUBLE_TEXT + 1] = {};
    std::memcpy(text, field, binhdr::DOUBLE_TEXT);
    if (std::memchr(text, '\0', binhdr::DOUBLE_TEXT) == nullptr) return false;
    char* end = nullptr;
    v = std::strtod(text, &end);
    return whole_number(text, end);
}

namespace {

bool parse_float(const unsigned char* field, float& v) {
    char text[binhdr::FLOAT_TEXT + 1] = {};
    std::memcpy(text, field, binhdr::FLOAT_TEXT);
    char* end = nullptr;
    v = std::strtof(text, &end);
    return whole_number(text, end);
}

}  // namespace

bool binfile::parse_vertical(const unsigned char* h, int nlays, float& vgtop,
                             std::array<float, MXLAYERS3 + 1>& levels) {
    if (!parse_float(h + binhdr::VGTOP, vgtop)) {
        report("Invalid number text in the header field of VGTOP");
        return false;
    }
    for (int k = 0; k <= nlays; ++k) {
        if (!parse_float(h + binhdr::VGLVS + binhdr::FLOAT_TEXT * k, levels[static_cast<std::size_t>(k)])) {
            report("Invalid number text in the header field of level " + num(k + 1));
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> binfile::header_of(const Bdesc3& d, const Cdesc3& c) {
    namespace H = binhdr;
    std::vector<unsigned char> h(static_cast<std::size_t>(BIN_HEADER_BYTES), 0);
    unsigned char* p = h.data();
    put_le32(p + H::MXREC, 0);
    std::memcpy(p + H::VERSION, ident.version.data(), ident.version.size());
    put_le32(p + H::ORDER_MARK, ident.byte_order);
    put_le32(p + H::INT_SIZE, 4);
    put_le32(p + H::REAL_SIZE, 4);
    put_le32(p + H::DBLE_SIZE, 8);
    put_le32(p + H::CDATE, ident.run_date);
    put_le32(p + H::CTIME, ident.run_time);
    put_le32(p + H::WDATE, ident.run_date);
    put_le32(p + H::WTIME, ident.run_time);
    put_le32(p + H::FTYPE, d.FTYPE);
    put_le32(p + H::GDTYP, d.GDTYP);
    put_le32(p + H::VGTYP, d.VGTYP);
    put_le32(p + H::NCOLS, d.NCOLS);
    put_le32(p + H::NROWS, d.NROWS);
    put_le32(p + H::NLAYS, d.NLAYS);
    put_le32(p + H::NTHIK, d.NTHIK);
    put_le32(p + H::NVARS, d.NVARS);
    put_le32(p + H::SDATE, d.SDATE);
    put_le32(p + H::STIME, d.STIME);
    put_le32(p + H::TSTEP, d.TSTEP);
    const auto reals = grid_reals(d);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        put_double_text(p + H::REALS + H::DOUBLE_TEXT * static_cast<int64_t>(i), *reals[i]);
    }
    put_float_text(p + H::VGTOP, d.VGTOP);
    for (int k = 0; k <= d.NLAYS; ++k) {
        put_float_text(p + H::VGLVS + H::FLOAT_TEXT * k, d.VGLVS[static_cast<std::size_t>(k)]);
    }
    for (int v = 0; v < d.NVARS; ++v) put_le32(p + H::VTYPE + 4 * v, d.VTYPE[static_cast<std::size_t>(v)]);
    put_text(p + H::GDNAM, c.GDNAM);
    put_text(p + H::UPNAM, c.UPNAM);
    put_text(p + H::EXEC_ID, c.EXEC_ID);
    for (std::size_t i = 0; i < MXDLINES3; ++i) {
        put_text(p + H::FDESC + DESCLEN3 * static_cast<int64_t>(i), c.FDESC3D[i]);
        put_text(p + H::UPDSC + DESCLEN3 * static_cast<int64_t>(i), c.UPDSC[i]);
    }
    return h;
}

// ---- Identification ----

bool initbin3(std::string_view version, int run_date, int run_time) {
    ident.run_date = run_date;
    ident.run_time = run_time;
    ident.version.fill(' ');
    std::copy_n(version.data(), std::min<std::size_t>(version.size(), 15), ident.version.data());
    ident.byte_order = BYTE_ORDER_MARK;
    return true;
}

// ---- Describing ----

bool dscbin3(int fid) {
    namespace H = binhdr;
    BinState* s = state_of(fid, "DSCBIN3");
    if (s == nullptr) return false;
    if (!seek_to(s->stream, 0)) {
        report("DSCBIN3:  fseeko( HEADER ) failure");
        return false;
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(BIN_HEADER_BYTES));
    const unsigned char* h = header.data();
    if (!read_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("DSCBIN3:  fread( HEADER ) failure", true);
        return false;
    }
    const int32_t mxrec = get_le32(h + H::MXREC);
    float vgtop = 0;
    std::array<float, MXLAYERS3 + 1> levels{};
    if (mxrec < 0 || !parse_vertical(h, s->nlays, vgtop, levels)) {
        if (mxrec < 0) report("Invalid MXREC " + num(mxrec));
        report("DSCBIN3:  invalid file specification");
        return false;
    }
    // The header word holds the highest record written; the entry counts the steps on the time axis, which
    // for a file of two records used in turn run past it. The header only ever raises the count.
    FileEntry& e = entry(fid);
    s->mxrec = mxrec;
    e.MXREC = std::max(e.MXREC, mxrec);
    bdesc3.MXREC = e.MXREC;
    get_text(h + H::UPNAM, cdesc3.UPNAM);
    get_text(h + H::EXEC_ID, cdesc3.EXEC_ID);
    for (std::size_t i = 0; i < MXDLINES3; ++i) {
        get_text(h + H::FDESC + DESCLEN3 * static_cast<int64_t>(i), cdesc3.FDESC3D[i]);
        get_text(h + H::UPDSC + DESCLEN3 * static_cast<int64_t>(i), cdesc3.UPDSC[i]);
    }
    bdesc3.CDATE = get_le32(h + H::CDATE);
    bdesc3.CTIME = get_le32(h + H::CTIME);
    bdesc3.WDATE = get_le32(h + H::WDATE);
    bdesc3.WTIME = get_le32(h + H::WTIME);
    bdesc3.VGTYP = get_le32(h + H::VGTYP);
    bdesc3.VGTOP = vgtop;
    for (int k = 0; k <= s->nlays; ++k) bdesc3.VGLVS[static_cast<std::size_t>(k)] = levels[static_cast<std::size_t>(k)];
    // The stream stands at the end of the fixed header: names, units and descriptions follow.
    if (!read_texts(s->stream, cdesc3.VNAME3D, s->nvars)) {
        report("DSCBIN3:  fread( HEADER VNAME ) failure", true);
        return false;
    }
    if (!read_texts(s->stream, cdesc3.UNITS, s->nvars)) {
        report("DSCBIN3:  fread( HEADER UNITS ) failure", true);
        return false;
    }
    if (!read_texts(s->stream, cdesc3.VDESC, s->nvars)) {
        report("DSCBIN3:  fread( HEADER VDESC ) failure", true);
        return false;
    }
    return true;
}

}  // namespace ganto
