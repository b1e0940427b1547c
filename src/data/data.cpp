#include "data/data.h"

#include <cstdlib>

#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_gen_exit_code(t_data *data) {
    free(data->exit_code_str);
    data->exit_code_str = tq_itoa(data->exit_code);
    if (data->exit_code_str) return 0;
    tq_printf("tarvoline: malloc failed");
    return 1;
}
