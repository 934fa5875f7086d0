// The model-run (PLOV) metadata record: its 74 fields, the one table that describes them, the module's own
// copy, and the entries that fill it (from the environment or a file of KEY=VALUE lines), write it into a
// netCDF file as global attributes, read it back, and print it as a block of lines.
//
// setplov1 and initplova, which file creation calls, are declared with the other conventions in
// ganto/metadata.hpp; the switch that says the record is active is metadata_switches_state().plovmeta.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ganto/text.hpp"

namespace ganto {

// The record, its fields in their fixed order. A record never filled holds zero bytes throughout.
struct PlovRecord {
    int32_t VERSION3 = 0;
    Text<32> PROJECT, CASE, EPISODE, SPONSOR, PLOVVERS, TOLMVERS, EMISVERS, METVERS;
    Text<256> PLOVCFG, TOLMCFG, EMISCFG, ICBCCFG, METCFG;
    Text<512> LTNGNO, OCEAN, EMIS, GCBDY, AEBDY, NRBDY, TRBDY, GCINIT, AEINIT, NRINIT, TRINIT, GCNML, AENML, NRNML,
        TRNML, GRDCRO2, GRDDOT2, METCRO2, METCRO3, METDOT3, METBDY3, XJDATA, GSPRO, T3GRD, SOILINP, CSQYDATA;
    Text<80> PLOVAPPL, PROGNAME;
    Text<16> NPCOL_NPROW, ACONC_LEVS, GRID_NAME;
    Text<8> WBDUST_VELK;
    float SYNC_TOP = 0;
    int32_t NPROCS = 0, MAXSYNC = 0, MINSYNC = 0, EMISDATE = 0, LAYPDATE = 0;
    // Flags: 1 (yes), 0 (no) or MISSINT3 (not set or not readable).
    int32_t CTM_CKSUM = 0, WB_DUST = 0, ERODE_AGLAND = 0, LTNGPARAM = 0, CTM_WVEL = 0, KZMIN = 0, ILDEPV = 0,
            MOSAIC = 0, ABFLUX = 0, HGBIDI = 0, SFC_HONO = 0, BIOGEMIS = 0, PT3DEMIS = 0, CLD_DIAG = 0, AERDIAG = 0,
            PHOTDIAG = 0, SSEMDIAG = 0, DUSTEM_DIAG = 0, LTNGDIAG = 0, T3GTS_DIAG = 0, PT3DDIAG = 0, PT3DFRAC = 0;
};

inline constexpr int PLOV_FIELDS = 74;
inline constexpr int PLOV_LOOKUPS = 72;

// What a field holds, which decides how each input reads it, its attribute's type and its form in the log.
enum class PlovKind {
    version,  // 32-bit integer, always 1: never read from the environment or a file
    text,     // blank-padded text of the field's width
    real,     // 32-bit float
    integer,  // 32-bit integer
    flag,     // 32-bit integer: 1, 0 or MISSINT3
};

// One field of the record, described once for all four of its walks: the environment lookups, the
// KEY=VALUE file, the attributes and the log.
struct PlovField {
    std::string_view name;  // the field's name, which is also its attribute's name and its key in a file
    PlovKind kind;
    std::size_t width;      // characters of a text field (0 for the others)
    std::string_view env;   // the environment variable read for it ("" for none); names are case-sensitive
    std::string_view key;   // a further key of the KEY=VALUE file ("" for none); keys are compared upper-cased
    std::string_view desc;  // the description given to its environment lookup
    int lookup;             // its place among the environment lookups, 1 to 72 (0: not looked up)
    int attribute;          // its place among the attributes of a file and the lines of the log, 1 to 74
    // The field in a record: exactly one of these is set, by kind (text; real; the integer kinds).
    std::span<char> (*text_at)(PlovRecord&) = nullptr;
    float& (*real_at)(PlovRecord&) = nullptr;
    int32_t& (*int_at)(PlovRecord&) = nullptr;

    std::span<char> text_in(PlovRecord& r) const { return text_at(r); }
    std::string_view text_in(const PlovRecord& r) const {
        const std::span<char> s = text_at(const_cast<PlovRecord&>(r));
        return {s.data(), s.size()};
    }
    float& real_in(PlovRecord& r) const { return real_at(r); }
    float real_in(const PlovRecord& r) const { return real_at(const_cast<PlovRecord&>(r)); }
    int32_t& int_in(PlovRecord& r) const { return int_at(r); }
    int32_t int_in(const PlovRecord& r) const { return int_at(const_cast<PlovRecord&>(r)); }
};

// The fields in the record's own order; in the order of the environment lookups (72, the fields that have
// a variable); in the order of the attributes and the log (74).
std::span<const PlovField> plov_fields();
std::span<const PlovField* const> plov_lookup_order();
std::span<const PlovField* const> plov_attribute_order();

// The module's own record: one per process, zero bytes until something fills it.
PlovRecord& plov_mdata();

// The values a record starts from before it is read: VERSION3 1, every text blank, SYNC_TOP BADREAL3,
// every other number MISSINT3.
void plov_initial_values(PlovRecord& rec);

// ---- Filling a record ----
// Filling a record turns plovmeta on or off, as its result says, only when it is the module's own record;
// a caller's record leaves the switch alone.
// From the 72 environment variables; true when no numeric value was unreadable.
bool initplove(PlovRecord& rec);
// As GANTO_PLOVMETA says: "ENV" the environment; "N", "F" or unset nothing (false, record and switch
// unchanged); anything else the path of a file of KEY=VALUE lines. True when the record was filled without
// errors.
bool initplovt(PlovRecord& rec);

// ---- Attributes ----
// Writes the record into the open netCDF file of the slot as 74 global attributes. The file is left in
// data mode, also when an attribute could not be written.
bool setplov2(int fid, const PlovRecord& rec);
// By logical name, with the caller's record / with the module's record (plovmeta must be on).
bool setplovt(std::string_view lname, const PlovRecord& rec);
bool setplovc(std::string_view lname);
// Reads the file's 74 attributes into the record; true when all were read.
bool getplov1(int fid, PlovRecord& rec);
bool getplovt(std::string_view lname, PlovRecord& rec);
// Into the module's record; on success plovmeta is turned on.
bool getplovf(std::string_view lname);
// Whether the open netCDF file carries the record (a global attribute "PLOVVERS").
bool isplov(std::string_view lname);
// The parallel-netCDF variants, which this system does not offer: a warning and false.
bool pn_setplov(int fid, const PlovRecord& rec);
bool pn_getplov(int fid, PlovRecord& rec);
// Turns the record off; the module's record keeps its values.
void endplov();

// ---- The log block ----
// The block of the module's record / of the caller's record into the log.
bool logplov1();
bool logplovm(const PlovRecord& rec);
// Into the text file named by the logical name (created, or an existing one rewritten).
bool logplovf(std::string_view lname);
bool logplovfm(std::string_view lname, const PlovRecord& rec);
// Into the open text unit.
bool logplovdm(int unit, const PlovRecord& rec);
// One line on the unit: five blanks and the text without its trailing blanks; no flush.
void filemesg(int unit, std::string_view text);
// A flag as 8 characters: "T", "F", "MISSING" (MISSINT3) or "INVALID", blank-padded.
std::string logval(int32_t flag);

}  // namespace ganto
