// Prompting for a gridded file: ask for its logical name, then open it.
#include <string>

#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

// Read at the first call, which also starts the library.
FirstCall prompt_first;
// Whether to prompt at all; read from PROMPTFLAG on the first call, otherwise true.
bool prompt_on = true;

// The name in double quotes, and a full stop.
std::string quoted_name(std::string_view name) { return quoted_trimmed(name) + "."; }

}  // namespace

// Returns the logical name it opened with fstatus, or "NONE" where that choice is allowed. When
// not prompting, the default is used as is, and a failed open goes to zuexit with the caller's
// name.
std::string promptmfile(std::string_view prompt, int fstatus, std::string_view dflt, std::string_view caller,
                        const std::function<void(std::string_view name)>& before_open) {
    if (prompt_first.first()) {
        init3();
        zumsg2("");
        int status = 0;
        // A positive status means PROMPTFLAG held a value that is not a yes or no, which ends the
        // program.
        prompt_on = envyn("PROMPTFLAG", "Prompt for input flag", true, status);
        if (status > 0) zuexit("PROMPTMFILE", 0, 0, "Bad env vble \"PROMPTFLAG\"", 2);
    }
    // "NONE" is accepted only when the prompt text itself offers it in double quotes.
    const bool none_allowed = prompt.find("\"NONE\"") != std::string_view::npos;
    const Text<NAMELEN3> none("NONE");

    if (!prompt_on) {
        const Text<NAMELEN3> name(dflt);
        if (none_allowed) {
            if (name == "NONE") return std::string(none.view());
            Text<PATHLEN3> value;
            int status = 0;
            envstr(name.view(), "Input file name", " ", value, status);
            // Without prompting, a negative status when looking up the default name in the
            // environment gives "NONE" instead of an open.
            if (status < 0) return std::string(none.view());
        }
        // before_open sees each name just before open3 tries it.
        if (before_open) before_open(name.view());
        if (open3(name.view(), fstatus, caller)) return std::string(name.view());
        const std::string msg = "Could not open file " + quoted_name(name.view());
        zumsg2(msg);
        zuexit(caller, 0, 0, msg, 2);
    }

    std::string line = std::string(trim_blanks(prompt)) + " [" + std::string(trim_blanks(dflt)) + "] >> ";
    // The prompt is cut to PATHLEN3 characters.
    if (line.size() > PATHLEN3) line.resize(PATHLEN3);
    for (;;) {
        Text<NAMELEN3> name;
        int iostat = 0;
        zuprompt(line, name, iostat);
        if (iostat != IO_OK) {
            zumsg2("Could not read your response");
            if (getyn("Try again?", true)) continue;
            zuexit("PROMPTMFILE", 0, 0, "Could not read logical name for file", 2);
        }
        // An empty reply takes the default name.
        if (name == "") name = dflt;
        if (none_allowed && name == "NONE") return std::string(none.view());
        if (before_open) before_open(name.view());
        if (open3(name.view(), fstatus, caller)) return std::string(name.view());
        zumsg2("Could not open file " + quoted_name(name.view()));
        // Declining to try again hands the caller's name to zuexit.
        if (!getyn("Try again?", true)) zuexit(caller, 0, 0, "Ending program " + quoted_name(caller), 2);
    }
}

}  // namespace ganto
