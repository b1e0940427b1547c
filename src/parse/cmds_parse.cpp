#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "builtins/builtins.h"
#include "env/env.h"
#include "input/input.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// Empties the record of a piece that failed, which then stands in the pipeline as a command that
// reads and writes nothing: the pipe from the command before ends at it, and the command after
// it reads end of input, instead of the two being joined past it.
void keep_as_failed(t_cmd *cmd) {
    if (cmd->args) tq_freer_tab(cmd->args);
    cmd->args = nullptr;
    cmd->executable = nullptr;
    cmd->own_cmd = false;
    cmd->builtin = nullptr;
    cmd->failed = true;
    // Before its redirections were opened the pairs hold the record's zeros, which tq_closer
    // leaves alone.
    tq_closer(cmd->fd_in);
    tq_closer(cmd->fd_out);
    cmd->fd_in[0] = cmd->fd_in[1] = -1;
    cmd->fd_out[0] = cmd->fd_out[1] = -1;
}

// The pieces of a formatted line, cut in place one at a time as tq_split_quoted would give them
// (at each `|` outside quotes, quotes kept, no empty piece): the line is cut, never copied.
struct PieceCutter {
    char *line;
    size_t length;
    size_t at = 0;

    // The next piece, ended in place, or null when none is left.
    char *next() {
        while (at < length && line[at] == '|')
            ++at;
        if (at >= length) return nullptr;
        const size_t begin = at;
        const size_t end = tq_find_unquoted(line, begin, '|');
        line[end] = '\0';
        at = end + 1;
        return line + begin;
    }
};

// Builds the command of one piece, its documents handed to it (each `<<` reads the next), and
// appends it after `*tail`; as tq_cmd_parser.
int build_piece(t_data *data, char *cmd_str, t_documents *docs, t_list **tail) {
    t_cmd *cmd = static_cast<t_cmd *>(tq_calloc(1, sizeof(t_cmd)));
    if (!cmd) {
        tq_malloc_failed();
        return 1;
    }
    // A failed piece has printed why; it keeps its place, as a command not found does. The
    // classification's result only repeats own_cmd: a program that was not found stays in the
    // list without an executable, and execution passes over it.
    if (tq_redirection_parse_with_documents(data, cmd_str, cmd, docs) ||
        tq_args_parse(data, cmd_str, cmd))
        keep_as_failed(cmd);
    else
        (void)tq_executable_parse(data, cmd);
    t_list *node = tq_lstnew(cmd);
    if (!node) {
        tq_cmddel(cmd);
        tq_malloc_failed();
        return 1;
    }
    if (*tail)
        (*tail)->next = node;
    else
        *data->cmds = node;
    *tail = node;
    return 0;
}

}  // namespace

int tq_cmds_parser(t_data *data, const char *line) {
    char *copy = tq_strdup(line);
    if (!copy) {
        tq_malloc_failed();
        // The line's documents could not be found: the shell stops rather than run them.
        (void)tq_heredocs_lost(line);
        return 1;
    }
    const int result = tq_cmds_parser_in_place(data, copy);
    free(copy);
    return result;
}

int tq_cmds_parser_in_place(t_data *data, char *line) {
    // A piece that cannot even be held in the list would let its neighbours be joined, so the
    // line runs nothing; the pieces after it are still parsed, so that their here-documents are
    // read now and not taken for command lines.
    bool all_held = true;
    t_list *tail = tq_lstlast(*data->cmds);
    PieceCutter pieces{line, tq_strlen(line)};
    for (char *piece = pieces.next(); piece; piece = pieces.next()) {
        if (!tq_cmd_parser(data, piece, &tail)) continue;
        all_held = false;
        // The piece's documents could not be found: all reading has stopped.
        if (tq_input_failed()) break;
    }
    if (!all_held) {
        tq_lstclear(data->cmds, tq_cmddel);
        return 1;
    }
    if (*data->cmds) {
        t_cmd *first = static_cast<t_cmd *>((*data->cmds)->content);
        t_cmd *last = static_cast<t_cmd *>(tail->content);
        tq_add_fd(first->fd_in, 0);
        tq_add_fd(last->fd_out, 1);
    }
    return 0;
}

int tq_cmd_parser(t_data *data, char *cmd_str) {
    t_list *tail = tq_lstlast(*data->cmds);
    return tq_cmd_parser(data, cmd_str, &tail);
}

int tq_cmd_parser(t_data *data, char *cmd_str, t_list **tail) {
    // The piece's documents are its own, found in its text before anything of it is opened.
    t_documents docs;
    if (tq_documents_find(&docs, cmd_str)) return 1;
    const int result = build_piece(data, cmd_str, &docs, tail);
    // Its one way out: the documents it did not read are read and thrown away.
    (void)tq_documents_drain(data, &docs);
    return result;
}

int tq_redirection_parse(t_data *data, char *cmd_str, t_cmd *cmd) {
    t_documents docs;
    if (tq_documents_find(&docs, cmd_str)) return 1;
    const int result = tq_redirection_parse_with_documents(data, cmd_str, cmd, &docs);
    (void)tq_documents_drain(data, &docs);
    return result;
}

int tq_redirection_parse_with_documents(t_data *data, char *cmd_str, t_cmd *cmd,
                                        t_documents *docs) {
    const int fd_in = tq_infile_with_documents(data, cmd_str, docs);
    if (fd_in == -2) return 1;
    const int fd_out = tq_outfile(data, cmd_str);
    if (fd_out == -2) {
        tq_close_unless_std(fd_in);
        return 1;
    }
    cmd->fd_in[0] = fd_in;
    cmd->fd_in[1] = -1;
    cmd->fd_out[0] = fd_out;
    cmd->fd_out[1] = -1;
    return 0;
}

int tq_args_parse(t_data *data, char *cmd_str, t_cmd *cmd) {
    char **words = tq_split_quoted(cmd_str, ' ');
    if (!words) return 1;
    for (size_t i = 0; words[i]; ++i) {
        // Expansion would only copy a word without `$`.
        if (!tq_is_in(words[i], '$')) continue;
        char *expanded = tq_env_filler(data, words[i]);
        if (!expanded) {
            tq_freer_tab(words);
            return 1;
        }
        free(words[i]);
        words[i] = expanded;
    }
    cmd->args = words;
    return 0;
}

int tq_executable_parse(t_data *data, t_cmd *cmd) {
    cmd->not_run = 0;
    cmd->own_cmd = false;
    cmd->builtin = nullptr;
    cmd->executable = nullptr;
    // A piece of redirections alone has no word: it keeps no executable and is never started.
    if (!cmd->args || !cmd->args[0]) return 0;
    cmd->builtin = tq_builtin_of(cmd->args[0]);
    if (cmd->builtin) {
        cmd->own_cmd = true;
        cmd->executable = cmd->args[0];
        return 1;
    }
    cmd->executable = tq_get_executable(data->env, cmd->args[0]);
    if (!cmd->executable) cmd->not_run = errno == ENOENT ? 127 : 126;
    return 0;
}
