/*
 * Checks, splits, formats and unquotes command lines, and makes random ones to try this on. The
 * syntax check looks for an open quote, a blank line, a lonely pipe and a long redirection run, in
 * that order, and the first one found decides the diagnostic. The formatter adds spaces after
 * operators, then before them, and squeezes the surplus last. Its working lines are heap strings,
 * each freed once its successor exists.
 */
#include "literal_lines.h"

#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace literal {

namespace {

bool is_operator(char c) {
    return c && tq_is_in("<>|", c);
}

size_t next_separator(const char *s, size_t at, char c) {
    while (s[at] && !(s[at] == c && tq_is_in_quote(s, at) == 0))
        ++at;
    return at;
}

int pipe_is_alone(const char *str, std::string &diagnostic) {
    const std::string message =
        "tarvoline: Pipe must be followed and preced by a command or redirection\n";
    // True once something besides spaces has stood since the last pipe. In `a | | b` the first
    // pipe clears it and the second is refused; a pipe at the start or the end fails the same way.
    // An opening quote counts as outside its quotes, so even `''` makes a command.
    bool check = false;
    size_t i = 0;
    for (;;) {
        while (str[i] == ' ')
            ++i;
        while (str[i] && tq_is_in_quote(str, i) != 0)
            ++i;
        if (!str[i]) break;
        if (str[i] != '|') {
            check = true;
        } else if (check) {
            check = false;
        } else {
            diagnostic = message;
            return 1;
        }
        ++i;
    }
    if (check) return 0;
    diagnostic = message;
    return 1;
}

int special_char_dub(const char *str, std::string &diagnostic) {
    size_t i = 0;
    while (str[i]) {
        if (tq_is_in_quote(str, i) != 0) {
            ++i;
            continue;
        }
        if (str[i] == '<' || str[i] == '>' || str[i] == '|') {
            size_t run = 1;
            while (str[i + run] == str[i])
                ++run;
            // A run repeats one character: `<<>>` is two runs of 2 and passes, `<<<` is refused.
            // Doubled pipes need no test here, since pipe_is_alone runs first and refuses them.
            if (str[i] != '|' && run >= 3) {
                diagnostic = "tarvoline: too many " + std::string(str + i, run) + " in a row\n";
                return 1;
            }
            i += run;
        } else {
            ++i;
        }
    }
    return 0;
}

// Inserts one space at `at`, releasing the old line; null when memory runs out.
char *insert_space(char *line, size_t at) {
    // Equal bounds replace nothing, so the space is purely added.
    char *next = tq_strreplace(line, " ", at, at);
    free(line);
    return next;
}

// A copy of `str` with one space after (`after`) or before each operator run that calls for one,
// each insertion a new copy of the whole line; null when memory runs out.
char *spacer(const char *str, bool after) {
    char *line = tq_strdup(str);
    size_t i = 0;
    while (line && line[i]) {
        if (tq_is_in_quote(line, i) != 0 || !is_operator(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (line[end] == line[i])
            ++end;
        // A space already following the run is not looked for, which leaves doubles for
        // space_simplifier to squeeze.
        const bool insert = after ? line[end] != '\0' : i > 0 && line[i - 1] != ' ';
        if (insert) {
            line = insert_space(line, after ? end : i);
            // One past the old end fits both cases: in `a>>b` the run ends at 3, and a space put
            // at 1 or at 3 moves `b` to 4.
            i = end + 1;
        } else {
            i = end;
        }
    }
    return line;
}

void space_simplifier(char *str) {
    size_t i = 0;
    while (str[i]) {
        // The index stays put after a shift, so a longer run of spaces shrinks until one is left.
        if (str[i] == ' ' && str[i + 1] == ' ' && tq_is_in_quote(str, i) == 0)
            tq_strshift(str + i + 1, -1);
        else
            ++i;
    }
}

}  // namespace

std::vector<std::string> split_quoted(const char *s, char c) {
    std::vector<std::string> pieces;
    size_t i = 0;
    for (;;) {
        // As mended in the shell: a NUL separator never carries the walk past the terminator.
        while (s[i] && s[i] == c)
            ++i;
        if (!s[i]) return pieces;
        // Runs of separators were skipped whole, so `a||b` split at `|` gives `a` and `b` with no
        // empty piece.
        const size_t start = i;
        i = next_separator(s, i, c);
        pieces.emplace_back(s + start, i - start);
    }
}

std::string quote_remover(const std::string &str) {
    std::vector<char> buf(str.begin(), str.end());
    buf.push_back('\0');
    char *s = buf.data();
    // Index of the quote that opened the current stretch, or -1 outside quotes.
    long open = -1;
    for (long i = 0; s[i];) {
        if (s[i] != '\'' && s[i] != '"') {
            ++i;
        } else if (open < 0) {
            open = i++;
        } else if (s[i] == s[open]) {
            // The first shift moves the closing quote one place left, hence `i - 1` in the second.
            // In `a"b'c"d` the pair at 1 and 5 goes, the inner `'` stays, and the walk resumes at
            // 4, on `d`.
            tq_strshift(s + open, -1);
            tq_strshift(s + i - 1, -1);
            open = -1;
            i -= 1;
        } else {
            ++i;
        }
    }
    return std::string(s);
}

Verdict syntax_verif(const char *str) {
    Verdict verdict;
    verdict.refused = true;
    if (tq_is_in_quote(str, tq_strlen(str)) != 0) {
        verdict.diagnostic = "tarvoline: Quote is not closed\n";
        return verdict;
    }
    size_t i = 0;
    while (str[i] == ' ')
        ++i;
    if (!str[i]) return verdict;
    if (pipe_is_alone(str, verdict.diagnostic)) return verdict;
    if (special_char_dub(str, verdict.diagnostic)) return verdict;
    verdict.refused = false;
    return verdict;
}

std::string formater(const char *str) {
    if (tq_str_is_empty(str)) return " ";
    char *after = spacer(str, true);
    if (!after) return "";
    char *line = spacer(after, false);
    free(after);
    if (!line) return "";
    space_simplifier(line);
    const size_t len = tq_strlen(line);
    // One cut is enough, since the squeeze left at most one unquoted space at the end: `a|b `
    // becomes `a | b`.
    if (len > 0 && line[len - 1] == ' ') line[len - 1] = '\0';
    std::string result(line);
    free(line);
    return result;
}

std::string random_line(std::mt19937 &rng, size_t max_len) {
    // Weighted so that quotes, operators and spaces meet each other often.
    static const std::vector<std::string> kTokens = {
        "'", "'", "\"", "\"", "$", "$HOME", "$?", "<", "<<", ">", ">>",
        "|", "|", " ",  " ",  " ", "\t",    "a",  "b", "x",  "=", "-",
    };
    std::uniform_int_distribution<size_t> length(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, kTokens.size() - 1);
    std::string line;
    const size_t target = length(rng);
    // Tokens are joined with nothing between them, so `<` and `<<` can meet as a run of three.
    while (line.size() < target)
        line += kTokens[pick(rng)];
    return line;
}

}  // namespace literal
