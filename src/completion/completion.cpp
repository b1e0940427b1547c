#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <readline/readline.h>

#include "completion/completion.h"
#include "utils/utils.h"

namespace {

// Readline's callbacks carry no argument: the shell's state and the names of the Tab being
// answered wait here.
t_data *g_data = nullptr;

struct Offer {
    char **names = nullptr;  // what is left to hand out, closed by its null entry
    size_t next = 0;
    const char *lead = "";  // text before the name each match starts with
    size_t lead_len = 0;
};
Offer g_offer;

void drop_offer() {
    if (g_offer.names) {
        for (size_t at = g_offer.next; g_offer.names[at]; ++at)
            std::free(g_offer.names[at]);
        std::free(g_offer.names);
    }
    g_offer = Offer{};
}

// Generator over the prepared names: each match is the lead followed by one name, and becomes
// Readline's.
char *hand_out(const char *text, int state) {
    (void)text;
    (void)state;
    if (!g_offer.names) return nullptr;
    char *name = g_offer.names[g_offer.next];
    if (!name) {
        drop_offer();
        return nullptr;
    }
    ++g_offer.next;
    if (g_offer.lead_len == 0) return name;
    const size_t name_len = std::strlen(name);
    char *match = static_cast<char *>(std::malloc(g_offer.lead_len + name_len + 1));
    if (match) {
        std::memcpy(match, g_offer.lead, g_offer.lead_len);
        std::memcpy(match + g_offer.lead_len, name, name_len + 1);
    }
    std::free(name);
    // Running out of memory ends the list early: Readline offers what it got.
    if (!match) drop_offer();
    return match;
}

char **offer(const char *text, char **names, size_t lead_len) {
    drop_offer();
    if (!names) return nullptr;
    g_offer.names = names;
    g_offer.lead = text;
    g_offer.lead_len = lead_len;
    char **matches = rl_completion_matches(text, hand_out);
    drop_offer();
    return matches;
}

// A path the shell can start as a command: a directory to go on into, or an executable, named
// by a plain word.
bool runnable_path(const char *path) {
    if (std::strpbrk(path, " '\"|<>$")) return false;
    struct stat info;
    if (stat(path, &info) != 0) return false;
    return S_ISDIR(info.st_mode) || access(path, X_OK) == 0;
}

char *runnable_paths(const char *text, int state) {
    for (;;) {
        char *path = rl_filename_completion_function(text, state);
        if (!path || runnable_path(path)) return path;
        std::free(path);
        state = 1;
    }
}

// Text of the file-name completion under way, for the directory hook; null between them.
const char *g_file_text = nullptr;

char **complete_files(const char *text, rl_compentry_func_t *generator) {
    g_file_text = text;
    char **matches = rl_completion_matches(text, generator);
    g_file_text = nullptr;
    return matches;
}

}  // namespace

void tq_completion_init(t_data *data) {
    g_data = data;
}

// The expansion Readline made is dropped: the shell has no `~` and opens such a name as it stands.
// The quotes the shell reads are removed, as this hook must do in Readline's place.
int tq_completion_directory(char **dirname) {
    if (!g_file_text) return 0;
    const char *slash = std::strrchr(g_file_text, '/');
    if (!slash) return 0;
    const size_t len = static_cast<size_t>(slash - g_file_text) + 1;
    char *typed = static_cast<char *>(std::malloc(len + 1));
    if (!typed) return 0;
    std::memcpy(typed, g_file_text, len);
    typed[len] = '\0';
    char *directory = tq_complete_dequote(typed, static_cast<char>(rl_completion_quote_character));
    std::free(typed);
    if (!directory) return 0;
    std::free(*dirname);
    *dirname = directory;
    return 1;
}

char **tq_completion_matches(const char *text, int start, int end) {
    // Readline's own file-name completion never stands in for the shell's answer.
    rl_attempted_completion_over = 1;
    const t_complete_word word = tq_complete_word(rl_line_buffer, static_cast<size_t>(end));
    // Readline reads a backslash before a quote as an escape and the shell does not: where the two
    // see different words, any match would replace the wrong text.
    if (static_cast<size_t>(start) != word.start ||
        rl_completion_quote_character != word.open_quote)
        return nullptr;
    switch (word.kind) {
        case t_complete_kind::nothing:
            return nullptr;
        case t_complete_kind::command:
            return offer(text, tq_complete_commands(g_data->env, text), 0);
        case t_complete_kind::program_path:
            return complete_files(text, runnable_paths);
        case t_complete_kind::below_path: {
            char **matches = offer(text, tq_complete_below_path(g_data->env, text), 0);
            // A directory alone is finished with its '/', not with a space: the path goes on.
            if (matches && !matches[1] && matches[0][0] &&
                matches[0][std::strlen(matches[0]) - 1] == '/')
                rl_completion_suppress_append = 1;
            return matches;
        }
        case t_complete_kind::variable: {
            const size_t lead_len = word.name_start - word.start;
            return offer(text, tq_complete_variables(g_data->env, text + lead_len), lead_len);
        }
        case t_complete_kind::file:
            return complete_files(text, rl_filename_completion_function);
    }
    return nullptr;
}

int tq_completion_quoted_at(char *line, int index) {
    return tq_is_in_quote(line, static_cast<size_t>(index)) != 0;
}

char *tq_completion_quote_match(char *name, int match_type, char *quote) {
    (void)match_type;
    char ends_in = 0;
    char *quoted = tq_complete_quote(name, quote ? *quote : 0, &ends_in);
    // Without memory the name goes in as it stands; Readline frees only a different pointer.
    if (!quoted) return name;
    if (quote) *quote = ends_in;
    return quoted;
}

char *tq_completion_dequote_text(char *text, int quote) {
    return tq_complete_dequote(text, static_cast<char>(quote));
}
