#include <cstdlib>
#include <memory>

#include "builtins/builtins.h"
#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "output/output.h"
#include "utils/utils.h"

namespace {

int error(const char *str, t_out *out) {
    tq_out_str(out, "bash: export: `");
    tq_out_str(out, str);
    tq_out_str(out, "': not a valid identifier\n");
    return 1;
}

// What the output holds goes first, so the messages of both descriptors keep their order.
int malloc_failed(t_out *out) {
    (void)tq_out_flush(out);
    tq_malloc_failed();
    return 1;
}

void list_exports(t_list **env, t_out *out) {
    for (t_list *node = *env; node && node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        tq_out_str(out, "declare -x ");
        tq_out_str(out, var->key);
        if (!var->value) {
            tq_out_str(out, "\n");
            continue;
        }
        tq_out_str(out, "=\"");
        tq_out_str(out, var->value);
        tq_out_str(out, "\"\n");
    }
}

int export_word(t_list **env, char *args, t_out *out) {
    heap_str key{nullptr, &std::free};
    heap_str value{nullptr, &std::free};
    if (tq_strnchr(args, '=') >= 0) {
        char *new_key = nullptr;
        char *new_value = nullptr;
        // The name part is missing, or memory ran out: only the first is the user's mistake.
        if (set_key_value_export(env, args, &new_key, &new_value))
            return args[0] == '=' ? error(args, out) : malloc_failed(out);
        key.reset(new_key);
        value.reset(new_value);
    } else {
        key.reset(tq_strdup(args));
        if (!key) return malloc_failed(out);
        // A bare NAME keeps the value it has; a new one is made without any.
        const char *current = get_value_by_key(args, env);
        if (current) {
            value.reset(tq_strdup(current));
            if (!value) return malloc_failed(out);
        }
    }
    // After NAME+= lost its '+', only a plain valid name may be stored; a bare "NAME+" is refused.
    if (possible_key(key.get()) != 1) return error(args, out);
    if (create_value_by_key(key.get(), value.get(), env)) return malloc_failed(out);
    key.release();
    value.release();
    return 0;
}

}  // namespace

int print_export(t_list **env, int fd) {
    t_out out;
    tq_out_init(&out, fd);
    list_exports(env, &out);
    return tq_out_end(&out, "export");
}

int set_key_value_export(t_list **env, char *args, char **key, char **value) {
    const ssize_t equal = tq_strnchr(args, '=');
    if (equal <= 0) return 1;
    heap_str name{tq_strndup(args, static_cast<size_t>(equal)), &std::free};
    if (!name) return 1;
    const char *text = args + equal + 1;
    char *new_value = nullptr;
    if (possible_key(name.get()) == 2) {
        // NAME+=text appends to the current value.
        name.get()[equal - 1] = '\0';
        const char *current = get_value_by_key(name.get(), env);
        new_value = current ? tq_strjoin(current, text) : tq_strdup(text);
    } else {
        new_value = tq_strdup(text);
    }
    if (!new_value) return 1;
    *key = name.release();
    *value = new_value;
    return 0;
}

int add_export(t_list **env, char *args, int fd) {
    t_out out;
    tq_out_init(&out, fd);
    const int result = export_word(env, args, &out);
    return tq_out_end(&out, "export") | result;
}

int tq_export(t_list **env, char **args, int fd) {
    if (!args || !args[0]) return print_export(env, fd);
    t_out out;
    tq_out_init(&out, fd);
    int result = 0;
    for (size_t i = 0; args[i]; ++i) {
        if (export_word(env, args[i], &out)) result = 1;
    }
    return tq_out_end(&out, "export") | result;
}
