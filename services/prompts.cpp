// Terminal questions: a prompt line in the log and one answer line from standard input.
#include <string>

#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

constexpr int MAX_ATTEMPTS = 5;

// Read once, at the first question of the run.
FirstCall yn_first_call;
bool yn_prompt_on = true;

void attempts_left(int failures) {
    zumsg2("(You are allowed" + fmt_int(MAX_ATTEMPTS - failures, 3) + "  more attempts.)");
}

void log_answer(bool value, bool is_default, std::string_view question) {
    if (is_default) {
        zumsg2(value ? "Returning default value TRUE for query:" : "Returning default value FALSE for query:");
    } else {
        zumsg2(value ? "Returning value TRUE for query:" : "Returning value FALSE for query:");
    }
    zumsg2(quoted_trimmed(question));
}

}  // namespace

void zuprompt(std::string_view prompt, std::span<char> answer, int& iostat) {
    const int unit = bstate3.LOGUNIT >= 0 ? bstate3.LOGUNIT : initlog3("ZUMSG2/ZUPROMPT");
    unit_write(unit, trim_blanks("     " + std::string(trim_blanks(prompt))));
    unit_flush(unit);

    put_text(answer, "");
    std::string line;
    iostat = read_stdin_line(answer.size(), line, "ZUPROMPT");

    // A terminal's echo of the answer ends the prompt line on screen; anywhere else the log's line is
    // ended here, so that the next log line starts on a line of its own.
    if (!(unit == STDOUT_UNIT && interactive_terminal())) {
        unit_write_line(unit, "");
        unit_flush(unit);
    }

    if (iostat == IO_END) zuexit("ZUPROMPT", 0, 0, "END-OF-FILE encountered", 1);
    put_text(answer, line);
    if (iostat != IO_OK) return;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '!') {
            std::fill(answer.begin() + static_cast<std::ptrdiff_t>(i), answer.end(), ' ');
            break;
        }
    }
}

bool getyn(std::string_view question, bool dflt) {
    if (yn_first_call.first()) {
        int status = 0;
        yn_prompt_on = envyn("PROMPTFLAG", "Prompt for input flag", true, status);
        if (status > 0) zuexit("GETYN", 0, 0, "Bad env vble \"PROMPTFLAG\"", 2);
    }
    if (!yn_prompt_on) {
        log_answer(dflt, true, question);
        return dflt;
    }

    const std::string prompt = std::string(trim_blanks(question)) + (dflt ? " (Y/N) [Y] >> " : " (Y/N) [N] >> ");
    Text<DESCLEN3> answer;
    int failures = 0;
    for (;;) {
        int iostat = 0;
        zuprompt(prompt, answer, iostat);
        if (iostat != IO_OK) {
            ++failures;
            if (failures >= MAX_ATTEMPTS) zuexit("GETYN", 0, 0, "Maximum error-count exceeded", iostat);
            zumsg2("I/O ERROR:  I/O status = " + fmt_int(iostat, 9) + "  Please try again.");
            attempts_left(failures);
            continue;
        }
        const char c = answer[0];
        const char c2 = (c == '.') ? answer[1] : '\0';
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't' || c2 == 'T' || c2 == 't') {
            log_answer(true, false, question);
            return true;
        }
        if (c == 'N' || c == 'n' || c == 'F' || c == 'f' || c2 == 'F' || c2 == 'f') {
            log_answer(false, false, question);
            return false;
        }
        if (c == ' ') {
            log_answer(dflt, true, question);
            return dflt;
        }
        ++failures;
        if (failures >= MAX_ATTEMPTS) zuexit("GETYN", 0, 0, "Maximum number of attempts exceeded", 2);
        // The capital after the semicolon is the system's own text, kept as it is.
        zumsg2("Did not understand your response; Please try again.");
        attempts_left(failures);
    }
}

}  // namespace ganto
