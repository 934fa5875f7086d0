// The model-run metadata record: the table of its fields, the module's own copy, and filling a record from
// the environment.
#include <algorithm>
#include <array>
#include <type_traits>

#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

// Gives the text member as a span over its character array, so one accessor type serves every text
// width; the table's field() stores its address in text_at.
template <auto M>
std::span<char> text_member(PlovRecord& r) {
    return std::span<char>((r.*M).c);
}
// The accessor stored in real_at for a float member: a reference, so a lookup or read writes
// straight into the record.
template <auto M>
float& real_member(PlovRecord& r) {
    return r.*M;
}
// The accessor stored in int_at for an int32_t member, used alike by the version, integer and flag
// kinds.
template <auto M>
int32_t& int_member(PlovRecord& r) {
    return r.*M;
}

// Declared only: it is specialised below for pointers to data members alone, so any other template
// argument fails to build.
template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
    using type = T;
};

// Builds one table entry and picks its accessor from the member's type, not from the kind given;
// the kind is then checked against that type. Only a text field gets a width; every other kind
// keeps width 0.
template <auto M>
constexpr PlovField field(std::string_view name, PlovKind kind, std::string_view env, std::string_view key,
                          std::string_view desc, int lookup, int attribute) {
    using T = typename member_of<decltype(M)>::type;
    // Brace order follows PlovField: name, kind, width (0 until a text field sets it), env, key,
    // desc, lookup place, attribute place; the accessors are left empty until chosen below.
    PlovField f{name, kind, 0, env, key, desc, lookup, attribute};
    // A kind that does not fit the member's type stops the table's constant initialisation: a build error.
    if constexpr (std::is_same_v<T, float>) {
        // With PlovKind::text, for example, on a float member this throw runs during constant
        // evaluation, which rejects the table.
        if (kind != PlovKind::real) throw "a float field must be of kind real";
        f.real_at = &real_member<M>;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        // The version, integer and flag kinds all share the int32_t accessor; they differ only in
        // how initplove looks them up and in their initial values.
        if (kind == PlovKind::text || kind == PlovKind::real) throw "an integer field must be of an integer kind";
        f.int_at = &int_member<M>;
    } else {
        if (kind != PlovKind::text) throw "a text field must be of kind text";
        // The field's capacity, taken from the Text type's size(), is what a text lookup or
        // attribute read may fill.
        f.width = T::size();
        f.text_at = &text_member<M>;
    }
    // The result is copied into FIELDS, whose entries keep a fixed address for the orders below.
    return f;
}

// The name is the member's own, so that a field and its attribute can never be spelt apart.
#define PLOV_FIELD(member, kind, env, key, desc, lookup, attribute) \
    field<&PlovRecord::member>(#member, PlovKind::kind, env, key, desc, lookup, attribute)

// In the record's order. Columns: field, kind, environment variable, further file key, the lookup's
// description, place among the lookups, place among the attributes (and log lines).
constexpr std::array<PlovField, PLOV_FIELDS> FIELDS = {
    PLOV_FIELD(VERSION3, version, "", "", "Version number of the record", 0, 1),
    PLOV_FIELD(PROJECT, text, "PROJECT", "", "Project name", 1, 2),
    PLOV_FIELD(CASE, text, "CASE", "", "Case name", 2, 3),
    PLOV_FIELD(EPISODE, text, "EPISODE", "", "Episode", 3, 4),
    PLOV_FIELD(SPONSOR, text, "", "", "Sponsor of the run", 0, 5),
    PLOV_FIELD(PLOVVERS, text, "PLOVVERS", "", "PLOV Version", 4, 6),
    PLOV_FIELD(TOLMVERS, text, "TOLMVERS", "", "TOLM Version", 5, 7),
    PLOV_FIELD(EMISVERS, text, "EMISVERS", "", "Emissions model and version", 6, 8),
    PLOV_FIELD(METVERS, text, "METVERS", "", "Met model and version", 7, 9),
    PLOV_FIELD(PLOVCFG, text, "PLOVCFG", "", "PLOV configuration", 8, 10),
    PLOV_FIELD(TOLMCFG, text, "TOLMCFG", "", "TOLM configuration", 9, 11),
    PLOV_FIELD(EMISCFG, text, "EMISCFG", "", "Emissions configuration", 10, 12),
    PLOV_FIELD(ICBCCFG, text, "ICBCCFG", "", "Initial- and boundary-conditions configuration", 11, 13),
    PLOV_FIELD(METCFG, text, "METCFG", "", "Met-model configuration", 12, 14),
    PLOV_FIELD(LTNGNO, text, "LTNGNO", "", "\"InLine\", path for lightning file, or ...", 18, 29),
    PLOV_FIELD(OCEAN, text, "OCEAN_1", "OCEAN_1", "Path for ocean-fractions file", 19, 30),
    PLOV_FIELD(EMIS, text, "EMIS_1", "EMIS_1", "Path for speciated gridded emissions file", 20, 31),
    PLOV_FIELD(GCBDY, text, "BNDY_GASC_1", "BNDY_GASC_1", "Path for 3D gridded BC file", 21, 32),
    PLOV_FIELD(AEBDY, text, "BNDY_AERO_1", "BNDY_AERO_1", "Path for 3D gridded BC file", 22, 33),
    PLOV_FIELD(NRBDY, text, "BNDY_NONR_1", "BNDY_NONR_1", "Path for 3D gridded BC file", 23, 34),
    PLOV_FIELD(TRBDY, text, "BNDY_TRAC_1", "BNDY_TRAC_1", "Path for 3D gridded BC file", 24, 35),
    PLOV_FIELD(GCINIT, text, "INIT_GASC_1", "INIT_GASC_1", "Path for 3D gridded IC file", 25, 36),
    PLOV_FIELD(AEINIT, text, "INIT_AERO_1", "INIT_AERO_1", "Path for 3D gridded IC file", 26, 37),
    PLOV_FIELD(NRINIT, text, "INIT_NONR_1", "INIT_NONR_1", "Path for 3D gridded IC file", 27, 38),
    PLOV_FIELD(TRINIT, text, "INIT_TRAC_1", "INIT_TRAC_1", "Path for 3D gridded IC file", 28, 39),
    PLOV_FIELD(GCNML, text, "gc_matrix_nml", "gc_matrix_nml", "Path for ASCII boundary-species namelist", 29, 40),
    PLOV_FIELD(AENML, text, "ae_matrix_nml", "ae_matrix_nml", "Path for ASCII boundary-species namelist", 30, 41),
    PLOV_FIELD(NRNML, text, "nr_matrix_nml", "nr_matrix_nml", "Path for ASCII boundary-species namelist", 31, 42),
    PLOV_FIELD(TRNML, text, "tr_matrix_nml", "tr_matrix_nml", "Path for ASCII boundary-species namelist", 32, 43),
    PLOV_FIELD(GRDCRO2, text, "GRID_CRO_2D", "GRID_CRO_2D", "Path for 2D cross-point gridded time-independent file", 33,
               44),
    PLOV_FIELD(GRDDOT2, text, "GRID_DOT_2D", "GRID_DOT_2D", "Path for 2D dot-point gridded time-independent file", 34,
               45),
    PLOV_FIELD(METCRO2, text, "MET_CRO_2D", "MET_CRO_2D", "Path for 2D cross-point gridded meteorology file", 35, 46),
    PLOV_FIELD(METCRO3, text, "MET_CRO_3D", "MET_CRO_3D", "Path for 3D cross-point gridded meteorology file", 36, 47),
    PLOV_FIELD(METDOT3, text, "MET_DOT_3D", "MET_DOT_3D", "Path for 3D dot-point gridded meteorology file", 37, 48),
    PLOV_FIELD(METBDY3, text, "MET_BDY_3D", "MET_BDY_3D", "Path for 3D boundary meteorology file", 38, 49),
    PLOV_FIELD(XJDATA, text, "XJ_DATA", "XJ_DATA", "Path for ASCII clear-sky photolysis rates file", 39, 50),
    PLOV_FIELD(GSPRO, text, "GSPRO", "", "Path for ASCII speciation profile file", 40, 51),
    PLOV_FIELD(T3GRD, text, "T3GRD", "", "Path for gridded normalized biogenic emissions", 41, 52),
    PLOV_FIELD(SOILINP, text, "SOILINP", "", "Path for ??", 42, 53),
    PLOV_FIELD(CSQYDATA, text, "CSQY_DATA", "CSQY_DATA", "Path for ??", 43, 54),
    PLOV_FIELD(PLOVAPPL, text, "CTM_APPL", "", "Application name of the run", 14, 24),
    PLOV_FIELD(PROGNAME, text, "CTM_PROGNAME", "", "Simulation identifier", 13, 25),
    PLOV_FIELD(NPCOL_NPROW, text, "NPCOL_NPROW", "", "Parallel domain decomposition:  NPCOLS NPROWS", 15, 26),
    PLOV_FIELD(ACONC_LEVS, text, "ACONC_BLEV_ELEV", "", "Layer range for ACONC concentrations", 16, 27),
    PLOV_FIELD(GRID_NAME, text, "GRID_NAME", "", "GRIDDESC-name for the horizontal model-grid", 17, 28),
    PLOV_FIELD(WBDUST_VELK, text, "CTM_WBDUST_VELK", "", "landuse database for identifying dust source regions", 44,
               55),
    PLOV_FIELD(SYNC_TOP, real, "SIGMA_SYNC_TOP", "", "Synch top (sigma)", 45, 15),
    PLOV_FIELD(NPROCS, integer, "NPROCS", "", "Number of processors for parallel execution", 46, 16),
    PLOV_FIELD(MAXSYNC, integer, "CTM_MAXSYNC", "", "Max synch time (sec)", 47, 17),
    PLOV_FIELD(MINSYNC, integer, "CTM_MINSYNC", "", "Min synch time (sec)", 48, 18),
    PLOV_FIELD(EMISDATE, integer, "EMISDATE", "", "Emissions-file GREG date", 49, 19),
    PLOV_FIELD(LAYPDATE, integer, "LAYPDATE", "", "Plume-Rise file date", 50, 20),
    PLOV_FIELD(CTM_CKSUM, flag, "CTM_CKSUM", "", "Flag: Do CKSUM() every time step?", 51, 21),
    PLOV_FIELD(WB_DUST, flag, "CTM_WB_DUST", "", "Flag: use in-line wind-borne dust computation?", 52, 22),
    PLOV_FIELD(ERODE_AGLAND, flag, "CTM_ERODE_AGLAND", "", "Flag: erode agricultural land in wind-borne dust?", 53, 23),
    PLOV_FIELD(LTNGPARAM, flag, "CTM_LTNGPARAM", "", "Flag: in-line lightning NOx computation?", 54, 56),
    PLOV_FIELD(CTM_WVEL, flag, "CTM_WVEL", "", "Flag: output the KREM-calculated vertical velocities?", 55, 57),
    PLOV_FIELD(KZMIN, flag, "KZMIN", "", "Flag: use Min Kz option in edyintb?", 56, 58),
    PLOV_FIELD(ILDEPV, flag, "CTM_ILDEPV", "", "Flag: in-line deposition velocities?", 57, 59),
    PLOV_FIELD(MOSAIC, flag, "CTM_MOSAIC", "", "Flag: use landuse specific deposition velocities?", 58, 60),
    PLOV_FIELD(ABFLUX, flag, "CTM_ABFLUX", "", "Flag: Use Ammonia bi-di flux for in-line dep vel?", 59, 61),
    PLOV_FIELD(HGBIDI, flag, "CTM_HGBIDI", "", "Flag: Use Mercury bi-di flux for in-line dep vel?", 60, 62),
    PLOV_FIELD(SFC_HONO, flag, "CTM_SFC_HONO", "", "Flag: Use Surface HONO interaction for in-line dep vel?", 61, 63),
    PLOV_FIELD(BIOGEMIS, flag, "CTM_BIOGEMIS", "", "Flag: in-line biogenic emissions?", 62, 64),
    PLOV_FIELD(PT3DEMIS, flag, "CTM_PT3DEMIS", "", "Flag: in-line PT-source plume rise?", 63, 65),
    PLOV_FIELD(CLD_DIAG, flag, "CLD_DIAG", "", "Flag: write cloud diagnostics?", 64, 66),
    PLOV_FIELD(AERDIAG, flag, "CTM_AERDIAG", "", "Flag: write aerosol diagnostics?", 65, 67),
    PLOV_FIELD(PHOTDIAG, flag, "CTM_PHOTDIAG", "", "Flag: write PHOT diagnostics?", 66, 68),
    PLOV_FIELD(SSEMDIAG, flag, "CTM_SSEMDIAG", "", "Flag: write sea-salt diagnostics?", 67, 69),
    PLOV_FIELD(DUSTEM_DIAG, flag, "CTM_DUSTEM_DIAG", "", "Flag: write windblown dust emissions diagnostic file?", 68,
               70),
    PLOV_FIELD(LTNGDIAG, flag, "LTNGDIAG", "", "Flag: write lightning-NOX diagnostics?", 69, 71),
    PLOV_FIELD(T3GTS_DIAG, flag, "T3GTS_DIAG", "", "Flag: write tirv mass emissions diagnostic file?", 70, 72),
    PLOV_FIELD(PT3DDIAG, flag, "PT3DDIAG", "", "Flag: write 3d point source emissions diagnostic file?", 71, 73),
    PLOV_FIELD(PT3DFRAC, flag, "PT3DFRAC", "", "Flag: write layer fractions diagnostic?", 72, 74),
};

#undef PLOV_FIELD

// The fields by one of their places (1 to N; 0 leaves a field out). Places that repeat, skip or fall
// outside 1 to N leave a null entry, which the checks below refuse at compile time.
template <std::size_t N>
constexpr std::array<const PlovField*, N> ordered(int PlovField::*place) {
    // Value-initialised, so each place no field claims stays null.
    std::array<const PlovField*, N> out{};
    // Walks the fields in record order; for example places 2, 0, 1 with N = 2 give out = {third
    // field, first field}, the middle one left out.
    for (const PlovField& f : FIELDS) {
        const int p = f.*place;
        if (p >= 1 && p <= static_cast<int>(N)) {
            // A repeated place gives up at once and returns an all-null array; with places 1, 3, 3
            // and N = 3 the second 3 finds out[2] taken.
            if (out[static_cast<std::size_t>(p - 1)] != nullptr) return {};
            out[static_cast<std::size_t>(p - 1)] = &f;
        } else if (p != 0) {
            // A place that is negative or above N likewise voids the whole order rather than being
            // dropped.
            return {};
        }
    }
    // A place never used (1 and 3 with N = 3) returns with out[1] null.
    return out;
}

// True only when no entry is null, so one check covers all three failures that ordered() can
// produce.
template <std::size_t N>
constexpr bool complete(const std::array<const PlovField*, N>& order) {
    return std::all_of(order.begin(), order.end(), [](const PlovField* f) { return f != nullptr; });
}

// The order in which initplove queries the environment, by the lookup column.
constexpr std::array<const PlovField*, PLOV_LOOKUPS> LOOKUP_ORDER = ordered<PLOV_LOOKUPS>(&PlovField::lookup);
// The order in which attributes are written, read and logged, by the attribute column.
constexpr std::array<const PlovField*, PLOV_FIELDS> ATTRIBUTE_ORDER = ordered<PLOV_FIELDS>(&PlovField::attribute);
static_assert(complete(LOOKUP_ORDER), "the lookups must be numbered 1 to 72, each once");
static_assert(complete(ATTRIBUTE_ORDER), "the attributes must be numbered 1 to 74, each once");
// Ties the table's two columns: the fields with lookup 0 (VERSION3 and SPONSOR) are exactly those
// with an empty variable name, so initplove never queries an empty name and never skips a named
// one.
static_assert(std::all_of(FIELDS.begin(), FIELDS.end(),
                          [](const PlovField& f) { return f.env.empty() == (f.lookup == 0); }),
              "a field is looked up exactly when it has an environment variable");

}  // namespace

// The spans point into constexpr tables of static storage, so they stay valid for the whole run.
std::span<const PlovField> plov_fields() { return FIELDS; }
std::span<const PlovField* const> plov_lookup_order() { return LOOKUP_ORDER; }
std::span<const PlovField* const> plov_attribute_order() { return ATTRIBUTE_ORDER; }

// The module's own record, made on first call; its address is what plov_switch_after compares
// against.
PlovRecord& plov_mdata() {
    static PlovRecord record;
    return record;
}

// Puts every field into its not-set state: version 1, empty text, BADREAL3 for the real, MISSINT3
// for integers and flags; fields never looked up keep these values.
void plov_initial_values(PlovRecord& rec) {
    for (const PlovField& f : FIELDS) {
        switch (f.kind) {
            case PlovKind::version: f.int_in(rec) = 1; break;
            case PlovKind::text: put_text(f.text_in(rec), ""); break;
            case PlovKind::real: f.real_in(rec) = BADREAL3; break;
            case PlovKind::integer:
            case PlovKind::flag: f.int_in(rec) = MISSINT3; break;
        }
    }
}

// Fills a record from the environment, resetting it first so that no value survives from an
// earlier fill.
bool initplove(PlovRecord& rec) {
    plov_initial_values(rec);
    bool eflag = false;
    // Each lookup runs, even after an earlier one failed, so every bad variable is logged in one
    // pass.
    for (const PlovField* f : LOOKUP_ORDER) {
        // Reset for each field, so a failure reported for one field is not carried over to the
        // next.
        int status = 0;
        switch (f->kind) {
            // The text lookup's status is not checked; a variable that is absent leaves the
            // default " " in the field.
            case PlovKind::text: envstr(f->env, f->desc, " ", f->text_in(rec), status); break;
            case PlovKind::real: f->real_in(rec) = envreal(f->env, f->desc, BADREAL3, status); break;
            case PlovKind::integer: f->int_in(rec) = envint(f->env, f->desc, MISSINT3, status); break;
            // A flag never fails here: envlog returns MISSINT3 for a value str2log does not know,
            // such as "maybe".
            case PlovKind::flag: f->int_in(rec) = envlog(f->env, f->desc, eflag); break;
            case PlovKind::version: break;  // never looked up
        }
        // Only a real or integer lookup can fail the record; for example NPROCS set to "abc", if
        // envint reports a positive status, logs its name and makes the result false.
        if ((f->kind == PlovKind::real || f->kind == PlovKind::integer) && status > 0) {
            zumesg("INITPLOV:  Bad environment variable \"" + std::string(f->env) + "\"");
            eflag = true;
        }
    }
    // Flips the PLOV switch only when rec is the module's own record.
    plov_switch_after(rec, !eflag);
    return !eflag;
}

// Compares addresses, not contents: a caller's record that matches the module's field for field
// still leaves the switch as it was.
void plov_switch_after(const PlovRecord& rec, bool ok) {
    if (&rec == &plov_mdata()) metadata_switches_state().plovmeta = ok;
}

// Once the switch is on, the module's record is kept as it is and nothing is read again.
bool initplova() {
    if (metadata_switches_state().plovmeta) return true;
    return initplovt(plov_mdata());
}

}  // namespace ganto
