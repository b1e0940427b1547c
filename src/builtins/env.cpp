#include "env/env.h"
#include "builtins/builtins.h"
#include "output/output.h"

int print_env(t_list **env, int fd) {
    t_out out;
    tq_out_init(&out, fd);
    for (t_list *node = *env; node && node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        // Variables made by export stay out: env shows what the shell was started with.
        if (!var->original) continue;
        tq_out_str(&out, var->key);
        tq_out_str(&out, "=");
        tq_out_str(&out, var->value);
        tq_out_str(&out, "\n");
    }
    return tq_out_end(&out, "env");
}
