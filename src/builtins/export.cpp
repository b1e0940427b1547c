#include <cstdlib>
#include <memory>

#include "builtins/builtins.h"
#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

using heap_str = std::unique_ptr<char, decltype(&std::free)>;

int error(const char *str, int fd) {
    tq_putstr_fd("bash: export: `", fd);
    tq_putstr_fd(str, fd);
    tq_putstr_fd("': not a valid identifier\n", fd);
    return 1;
}

int malloc_failed() {
    tq_putstr_fd("tarvoline: malloc failed\n", 2);
    return 1;
}

}  // namespace

void print_export(t_list **env, int fd) {
    for (t_list *node = *env; node && node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        tq_putstr_fd("declare -x ", fd);
        tq_putstr_fd(var->key, fd);
        if (!var->value) {
            tq_putstr_fd("\n", fd);
            continue;
        }
        tq_putstr_fd("=", fd);
        tq_putstr_fd("\"", fd);
        tq_putstr_fd(var->value, fd);
        tq_putstr_fd("\"\n", fd);
    }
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
    heap_str key{nullptr, &std::free};
    heap_str value{nullptr, &std::free};
    if (tq_strnchr(args, '=') >= 0) {
        char *new_key = nullptr;
        char *new_value = nullptr;
        // The name part is missing, or memory ran out: only the first is the user's mistake.
        if (set_key_value_export(env, args, &new_key, &new_value))
            return args[0] == '=' ? error(args, fd) : malloc_failed();
        key.reset(new_key);
        value.reset(new_value);
    } else {
        key.reset(tq_strdup(args));
        if (!key) return malloc_failed();
        // A bare NAME keeps the value it has; a new one is made without any.
        const char *current = get_value_by_key(args, env);
        if (current) {
            value.reset(tq_strdup(current));
            if (!value) return malloc_failed();
        }
    }
    // After NAME+= lost its '+', only a plain valid name may be stored; a bare "NAME+" is refused.
    if (possible_key(key.get()) != 1) return error(args, fd);
    if (create_value_by_key(key.get(), value.get(), env)) return malloc_failed();
    key.release();
    value.release();
    return 0;
}

int tq_export(t_list **env, char **args, int fd) {
    if (!args || !args[0]) {
        print_export(env, fd);
        return 0;
    }
    int result = 0;
    for (size_t i = 0; args[i]; ++i) {
        if (add_export(env, args[i], fd)) result = 1;
    }
    return result;
}
