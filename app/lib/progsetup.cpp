// Program set-up: the introduction of a run, program descriptions and the allocation check.
#include <string>

#include "ganto/app.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

constexpr std::string_view BANNER[] = {
    "GANTO gridded-file tools",
    "Programs for preparing gridded input of air-quality models",
    "by the GANTO developers",
};

constexpr std::string_view DOCS[] = {
    "Documentation of the GANTO library and its programs:",
    "README.md at the top of the GANTO source tree",
};

// The usage text is the system's own, "END_OF-FILE" included, and is kept as it is.
constexpr std::string_view USAGE[] = {
    "",
    "You will need to enter the logical names for the input and",
    "output files (and to have set them prior to program start,",
    "using \"setenv <logicalname> <pathname>\").",
    "",
    "You may use END_OF-FILE (control-D) to quit the program",
    "during logical-name entry. Default responses are given in",
    "brackets [LIKE THIS] and can be accepted by hitting the",
    "<RETURN> key.",
    "",
};

void line(int unit, std::string_view text) { unit_write_line(unit, trim_blanks("     " + std::string(text))); }

// The release text of a version keyword such as "$Name: GANTO-1.0 $".
std::string version_text(std::string_view keyword) {
    // For "$Name: GANTO-1.0 $": the text after the first blank is "GANTO-1.0 $", it is cut at the
    // '$' and trimmed, giving "GANTO-1.0". A keyword starting with '%' gives "Dev", and one with
    // nothing after its first blank gives " ".
    std::string v(skip_blanks(keyword));
    if (!v.empty() && v[0] == '%') return "Dev";
    const std::size_t blank = v.find(' ');
    v = blank == std::string::npos ? std::string() : std::string(skip_blanks(std::string_view(v).substr(blank + 1)));
    if (trim_blanks(v).empty()) return " ";
    const std::size_t dollar = v.find('$', 1);
    if (dollar != std::string::npos) v.resize(dollar);
    return std::string(trim_blanks(v));
}

}  // namespace

// The program name is upper-cased before it goes into the message.
void progdesc(int unit, std::string_view pgname) {
    Text<NAMELEN3> name(pgname);
    upcase(name);
    // No program of this build has a description of its own.
    line(unit, "");
    line(unit, "No program description is available for " + std::string(name.view()));
}

void initem(int logdev, std::string_view version, std::string_view pgname) {
    const std::string vtext = version_text(Text<50>(version).view());
    const int units[2] = {STDOUT_UNIT, logdev};
    // When the log device is standard output, the introduction is written once, not twice.
    const int nunits = logdev == STDOUT_UNIT ? 1 : 2;
    for (int i = 0; i < nunits; ++i) {
        const int unit = units[i];
        for (std::string_view b : BANNER) line(unit, b);
        line(unit, "");
        line(unit, "Program " + std::string(trim_blanks(pgname)) + ", Version " + vtext);
        for (std::string_view d : DOCS) line(unit, d);
        progdesc(unit, pgname);
        for (std::string_view u : USAGE) line(unit, u);
        unit_flush(unit);
    }
    // The answer defaults to yes; declining calls zuexit with status 2.
    if (!getyn("Continue with program?", true)) zuexit(pgname, 0, 0, "Ending program.", 2);
}

void checkmem(int status, std::string_view vname, std::string_view caller) {
    // Only a positive status counts as a failure, so zero and negative values return without a
    // message.
    if (status <= 0) return;
    std::string who = std::string(trim_blanks(caller)) + ":CHECKMEM";
    // The caller's name and ":CHECKMEM" together are cut to 32 characters.
    if (who.size() > 32) who.resize(32);
    zuexit(who, 0, 0,
           "Failure allocating memory for \"" + std::string(trim_blanks(vname)) + "\":  STATUS=" + fmt_int(status, 10),
           2);
}

}  // namespace ganto
