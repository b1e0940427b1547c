/*
 * Works out the status for exit without ending the process here; a refused word gives the code
 * handed to error.
 */
#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Writes "tarvoline: exit [problem: ]reason" on standard error, without a newline; gives `err`.
int error(int err, const char *reason, const char *problem) {
    tq_putstr_fd("tarvoline: exit ", 2);
    if (problem) {
        tq_putstr_fd(problem, 2);
        tq_putstr_fd(": ", 2);
    }
    tq_putstr_fd(reason, 2);
    return err;
}

}  // namespace

int tq_exit(char **args) {
    if (!args || !args[0]) return 0;
    const int number_check = tq_atoi_check(args[0]);
    if (number_check == 1) return error(1, "numeric argument required", args[0]);
    // Checked between the two number failures: code 1 is reported ahead of a surplus word, code 2
    // only when the word stands alone.
    if (args[1]) return error(1, "too many arguments", nullptr);
    if (number_check == 2) return error(2, "numeric argument required", args[0]);
    const int status = tq_atoi(args[0]) % 256;
    // The remainder keeps its sign: -1 becomes 255, while 256 gives 0.
    return status < 0 ? status + 256 : status;
}
