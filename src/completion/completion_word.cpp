#include <cstdlib>
#include <cstring>

#include "completion/completion.h"
#include "utils/utils.h"

namespace {

// What the next word of a pipeline stage is to the shell.
enum class Role { command, argument, file, delimiter };

char quote_of(int quote_state) {
    if (quote_state == 1) return '\'';
    if (quote_state == 2) return '"';
    return 0;
}

int state_of(char quote) {
    if (quote == '\'') return 1;
    if (quote == '"') return 2;
    return 0;
}

// Start of the name of the last `$` reference in [word, end) when that name runs up to `end`,
// walked as the expansion walks a word: outside single quotes, `$$` and `$?` are whole
// references, any other name runs up to the next '$', space or '"'. 0 when there is none (a
// name never starts at byte 0, its '$' stands before it).
size_t open_reference(const char *line, size_t word, size_t end) {
    int quote_state = 0;
    size_t at = word;
    while (at < end) {
        if (line[at] != '$' || quote_state == 1) {
            quote_state = tq_quote_step(quote_state, line[at++]);
            continue;
        }
        const size_t name = at + 1;
        if (name < end && (line[name] == '$' || line[name] == '?')) {
            at = name + 1;
            continue;
        }
        at = name;
        while (at < end && line[at] != '$' && line[at] != ' ' && line[at] != '"')
            ++at;
        if (at == end) return name;
    }
    return 0;
}

bool holds_quote(const char *line, size_t from, size_t end) {
    for (size_t at = from; at < end; ++at)
        if (line[at] == '\'' || line[at] == '"') return true;
    return false;
}

// A quote `quote` can hold `c` literally: single quotes hold all but themselves, double quotes
// all but themselves and the `$` the shell still expands inside them.
bool holds(char quote, char c) {
    if (quote == '\'') return c != '\'';
    if (quote == '"') return c != '"' && c != '$';
    return !std::strchr(" '\"|<>$", c);
}

}  // namespace

t_complete_word tq_complete_word(const char *line, size_t end) {
    bool has_command = false;
    Role pending = Role::argument;  // the target an operator waits for, else argument
    bool awaits_target = false;
    int quote_state = 0;
    bool in_word = false;
    size_t word = end;
    size_t quote_at = 0;
    size_t at = 0;
    while (at < end) {
        const char c = line[at];
        if (quote_state == 0 && (c == ' ' || tq_is_operator(c))) {
            if (in_word) {
                // A word right after an operator is its target and not the command.
                if (awaits_target)
                    awaits_target = false;
                else
                    has_command = true;
                in_word = false;
            }
            if (c == ' ') {
                ++at;
                continue;
            }
            size_t run = 0;
            while (at + run < end && line[at + run] == c)
                ++run;
            if (c == '|') {
                has_command = false;
                awaits_target = false;
            } else {
                pending = c == '<' && run >= 2 ? Role::delimiter : Role::file;
                awaits_target = true;
            }
            at += run;
            continue;
        }
        if (!in_word) {
            in_word = true;
            word = at;
        }
        const int next = tq_quote_step(quote_state, c);
        if (quote_state == 0 && next != 0) quote_at = at;
        quote_state = next;
        ++at;
    }
    if (!in_word) word = end;

    t_complete_word result{};
    result.open_quote = quote_of(quote_state);
    result.start = quote_state != 0 ? quote_at + 1 : word;
    result.name_start = result.start;
    const Role role = awaits_target ? pending : has_command ? Role::argument : Role::command;
    if (role == Role::delimiter) {
        result.kind = t_complete_kind::nothing;
        return result;
    }
    const size_t name = open_reference(line, word, end);
    if (name != 0) {
        // A name that began before the open quote holds that quote: no variable has one.
        result.kind = name >= result.start ? t_complete_kind::variable : t_complete_kind::nothing;
        if (name >= result.start) result.name_start = name;
        return result;
    }
    if (role != Role::command) {
        result.kind = t_complete_kind::file;
        return result;
    }
    // The command word is looked up with its quotes, so a quoted one never names a program.
    if (holds_quote(line, word, end)) {
        result.kind = t_complete_kind::nothing;
    } else if (line[word] == '.' || line[word] == '/') {
        result.kind = t_complete_kind::program_path;
    } else if (std::memchr(line + word, '/', end - word)) {
        result.kind = t_complete_kind::below_path;
    } else {
        result.kind = t_complete_kind::command;
    }
    return result;
}

char *tq_complete_quote(const char *name, char open_quote, char *ends_in) {
    const size_t len = std::strlen(name);
    char quote = open_quote;
    if (!quote) {
        bool plain = true;
        for (size_t at = 0; at < len && plain; ++at)
            plain = holds(0, name[at]);
        if (!plain) {
            // Single quotes hold the most; double quotes read best around an apostrophe.
            quote = '\'';
            if (std::strchr(name, '\'') && !std::strpbrk(name, "\"$")) quote = '"';
        }
    }
    // At worst every byte becomes a closing quote, the byte in the other quote and a reopening
    // quote, after the one opening quote.
    char *out = static_cast<char *>(std::malloc(1 + 5 * len + 1));
    if (!out) return nullptr;
    size_t put = 0;
    if (quote && !open_quote) out[put++] = quote;
    for (size_t at = 0; at < len; ++at) {
        const char c = name[at];
        if (!quote || holds(quote, c)) {
            out[put++] = c;
            continue;
        }
        const char other = c == '\'' ? '"' : '\'';
        out[put++] = quote;
        out[put++] = other;
        out[put++] = c;
        out[put++] = other;
        out[put++] = quote;
    }
    out[put] = '\0';
    *ends_in = quote;
    return out;
}

char *tq_complete_dequote(const char *text, char open_quote) {
    char *out = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    if (!out) return nullptr;
    int quote_state = state_of(open_quote);
    size_t put = 0;
    for (size_t at = 0; text[at]; ++at) {
        const int next = tq_quote_step(quote_state, text[at]);
        if (next == quote_state) out[put++] = text[at];
        quote_state = next;
    }
    out[put] = '\0';
    return out;
}
