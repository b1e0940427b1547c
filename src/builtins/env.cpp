#include "env/env.h"
#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"

int print_env(t_list **env, int fd) {
    for (t_list *node = *env; node && node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        // Variables made by export stay out: env shows what the shell was started with.
        if (!var->original) continue;
        tq_putstr_fd(var->key, fd);
        tq_putstr_fd("=", fd);
        tq_putstr_fd(var->value, fd);
        tq_putstr_fd("\n", fd);
    }
    return 0;
}
