// The model-run record written to a text unit as a block of lines: into the log, or into a file named by a
// logical name.
#include <string>

#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

constexpr std::string_view RULE = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
constexpr std::string_view HEADING = "PLOV Metadata....................................";

bool plov_active() {
    if (metadata_switches_state().plovmeta) return true;
    zuwarn(modatts_tag("LOGPLOV"), 0, 0, "Error:  PLOV metadata not active");
    return false;
}

// The field's line: its name in 16 columns, "= ", and the value in the form of its kind. A long path makes
// a line longer than 512 characters: it is written whole rather than cut.
std::string field_line(const PlovField& f, const PlovRecord& rec) {
    std::string line(f.name);
    line.resize(16, ' ');
    line += "= ";
    switch (f.kind) {
        case PlovKind::version: line += fmt_int(f.int_in(rec), 5); break;
        case PlovKind::integer: line += fmt_int(f.int_in(rec), 7); break;
        case PlovKind::flag: line += logval(f.int_in(rec)); break;
        case PlovKind::real: line += fmt_exp(f.real_in(rec), 14, 6, 'E'); break;
        case PlovKind::text: line += log_text(trim_blanks(f.text_in(rec))); break;
    }
    return line;
}

}  // namespace

void filemesg(int unit, std::string_view text) { unit_write_line(unit, "     " + std::string(trim_blanks(text))); }

std::string logval(int32_t flag) {
    std::string_view text = "INVALID";
    if (flag == 1) text = "T";
    if (flag == 0) text = "F";
    if (flag == MISSINT3) text = "MISSING";
    std::string s(text);
    s.resize(8, ' ');
    return s;
}

bool logplovdm(int unit, const PlovRecord& rec) {
    if (!plov_active()) return false;
    filemesg(unit, RULE);
    filemesg(unit, HEADING);
    for (const PlovField* f : plov_attribute_order()) filemesg(unit, field_line(*f, rec));
    filemesg(unit, RULE);
    return true;
}

bool logplov1() { return logplovm(plov_mdata()); }

bool logplovm(const PlovRecord& rec) { return logplovdm(initlog3("MODATTS3/LOGPLOV"), rec); }

bool logplovf(std::string_view lname) { return logplovfm(lname, plov_mdata()); }

bool logplovfm(std::string_view lname, const PlovRecord& rec) {
    if (!plov_active()) return false;
    const int unit = getefile(lname, false, true, "MODATTS3/LOGPLOV");
    if (unit < 0) {
        zuwarn(modatts_tag("LOGPLOV"), 0, 0, "Error:  could not open " + quoted_trimmed(lname));
        return false;
    }
    const bool ok = logplovdm(unit, rec);
    // Each call takes a unit of its own: left open, a few dozen calls would use up every unit.
    unit_close(unit);
    return ok;
}

}  // namespace ganto
