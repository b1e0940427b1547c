/*
 * Both reports share one constant text and differ only in the descriptor and the length written.
 */
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

constexpr char kMallocFailed[] = "tarvoline: malloc failed\n";
// sizeof also counts the terminating NUL, which is left out here.
constexpr size_t kWithNewline = sizeof kMallocFailed - 1;

}  // namespace

void tq_malloc_failed(void) {
    tq_write_all(2, kMallocFailed, kWithNewline);
}

void tq_malloc_failed_on_stdout(void) {
    tq_write_all(1, kMallocFailed, kWithNewline - 1);
}
