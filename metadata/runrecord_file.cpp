// The model-run record read from a file of KEY=VALUE lines named by GANTO_PLOVMETA, or from the environment
// when it says "ENV".
#include <array>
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

constexpr std::size_t LINE_LEN = 512;  // a line is read as this many characters, cut or blank-padded
constexpr std::size_t KEY_LEN = 32;
constexpr int64_t MAX_LINES = 999999999;

std::string upper(std::string_view text) {
    std::string s(text);
    upcase(s);
    return s;
}

// The field a key (upper case) names: its own name, or its further key, either raised to upper case.
const PlovField* field_of(std::string_view key) {
    for (const PlovField& f : plov_fields()) {
        if (f.kind == PlovKind::version) continue;  // fixed: never set from a file
        if (same_text(key, f.name) || (!f.key.empty() && same_text(key, upper(f.key)))) return &f;
    }
    return nullptr;
}

void set_field(const PlovField& f, PlovRecord& rec, std::string_view value) {
    switch (f.kind) {
        case PlovKind::text: put_text(f.text_in(rec), skip_blanks(value)); break;
        case PlovKind::real: f.real_in(rec) = str2real(value); break;
        case PlovKind::integer: f.int_in(rec) = str2int(value); break;
        case PlovKind::flag: f.int_in(rec) = str2log(value); break;
        case PlovKind::version: break;
    }
}

// Reads the open unit into the record; false when a line was in error.
bool read_lines(int unit, PlovRecord& rec) {
    bool eflag = false;
    std::string raw;
    for (int64_t n = 1; n <= MAX_LINES; ++n) {
        const int st = unit_read_line(unit, LINE_LEN, raw, "MODATTS3/INITPLOV");
        if (st == IO_END) break;
        if (st != IO_OK) {
            // A read error tends to repeat (a directory given as the file fails at every read): reading
            // further would only log it again.
            zumesg("Error" + fmt_int(st, 10) + "  reading \"GANTO_PLOVMETA\" at line" + fmt_int(n, 4));
            return false;
        }
        std::string line = raw.substr(0, std::min(raw.size(), LINE_LEN));
        line.resize(LINE_LEN, ' ');
        if (trim_blanks(line).empty() || iscomment(line)) continue;

        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            zumesg("No \"=\" in \"GANTO_PLOVMETA\" at line" + fmt_int(n, 10));
            eflag = true;
            continue;
        }
        std::string key = upper(std::string_view(line).substr(0, std::min(eq, KEY_LEN)));
        key.resize(KEY_LEN, ' ');
        const PlovField* f = field_of(key);
        if (f == nullptr) {
            zumesg("Unrecognized attribute  \"" + key + "\" in \"GANTO_PLOVMETA\" at line" + fmt_int(n, 4));
            continue;
        }
        set_field(*f, rec, std::string_view(line).substr(eq + 1));
    }
    return !eflag;
}

}  // namespace

bool initplovt(PlovRecord& rec) {
    std::array<char, KEY_LEN> setting{};
    nameval("GANTO_PLOVMETA", setting);
    upcase(setting);
    const std::string_view value(setting.data(), setting.size());
    if (same_text(value, "ENV")) return initplove(rec);
    if (same_text(value, "N") || same_text(value, "F") || same_text(value, "GANTO_PLOVMETA")) return false;

    const int unit = getefile("GANTO_PLOVMETA", true, true, "MODATTS3/INITPLOV");
    if (unit < 0) {
        zumesg("Could not open PLOV metadata file \"GANTO_PLOVMETA\"");
        return false;
    }
    plov_initial_values(rec);
    const bool ok = read_lines(unit, rec);
    unit_close(unit);
    plov_switch_after(rec, ok);
    return ok;
}

}  // namespace ganto
