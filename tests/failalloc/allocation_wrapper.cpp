// Linked into tarvoline_failalloc with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free:
// every allocation made by the shell's own objects comes here, while Readline, libc and the C++
// runtime keep calling the real allocator.
//
// Settings, read from the environment at the first allocation:
//   TQ_FAIL_ALLOC=k         the k-th allocation (counted from 1) returns null; 0 only counts, and
//                           then the call stack of every allocation is recorded
//   TQ_FAIL_ALLOC_REPORT=f  the report is written to file f when the shell ends
//   TQ_FAIL_ALLOC_KEEP=j    the block of the j-th allocation is never released, whatever the shell
//                           does: a leak made on purpose, so the leak checks can be seen to work
//
// Report lines, told apart by their first word; `total` comes last:
//   trace <ordinal> <offset>...  (counting runs) where each allocation was made
//   fail <ordinal> <offset>...   where the allocation made to fail was made
//   leak <ordinal> <size> <offset>  a block of the shell's still held at the end
//   fd <number> <target>         a descriptor beyond 0, 1 and 2 the shell still held at the end
//   child heap                   a started program used the heap before its exec (at any point)
//   total <count>                allocations made (the last line: the shell reached its end)
// Offsets are return addresses inside the shell binary, relative to where it was loaded, as
// addr2line takes them.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/wrapper_report.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t nmemb, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
}

namespace failalloc {

namespace {

constexpr int kMaxFrames = 40;
// Enough for every block the shell holds at one time, many times over.
constexpr size_t kSlots = size_t{1} << 16;
// Pointers are kept scrambled: LeakSanitizer scans static memory for pointers, and a plain copy
// here would make every leaked block look reachable to it.
constexpr uintptr_t kScramble = 0x5a5a5a5a5a5a5a5aULL;

struct Block {
    uintptr_t key = 0;  // scrambled pointer; 0 marks a free slot
    long ordinal = 0;
    size_t size = 0;
    uintptr_t caller = 0;  // offset of the return address in the shell binary
};

struct State {
    bool ready = false;
    pid_t pid = 0;
    long fail_at = -1;
    long keep = -1;
    long count = 0;
    long failed = 0;  // ordinal of the allocation made to fail, 0 when none was
    uintptr_t fail_stack[kMaxFrames] = {};
    int fail_depth = 0;
    Block blocks[kSlots];
    wrapper_report::ReportFile<open, write, close> report;
};

constinit State state;

long setting(const char *name, long fallback) {
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    return strtol(text, nullptr, 10);
}

void setup() {
    if (state.ready) return;
    state.ready = true;
    state.pid = getpid();
    state.fail_at = setting("TQ_FAIL_ALLOC", 0);
    state.keep = setting("TQ_FAIL_ALLOC_KEEP", -1);
    if (const char *path = getenv("TQ_FAIL_ALLOC_REPORT")) state.report.start(path);
    wrapper_report::warm_up();
}

// Only the shell process itself counts. A child between fork and exec must not touch the heap at
// all; one that does is reported rather than counted.
bool active() {
    setup();
    if (getpid() == state.pid) return true;
    static const char line[] = "child heap\n";
    state.report.append(line, sizeof line - 1);
    return false;
}

// Queues a report line: `tag`, `ordinal` and the call stack in `frames`.
void put_stack(const char *tag, long ordinal, const uintptr_t *frames, int depth) {
    char line[wrapper_report::kLineSize];
    const int len = snprintf(line, sizeof line, "%s %ld", tag, ordinal);
    state.report.queue(line, wrapper_report::put_frames(line, sizeof line, static_cast<size_t>(len),
                                                        frames, depth));
}

size_t slot_of(uintptr_t key) {
    return static_cast<size_t>((key >> 4) * 0x9e3779b97f4a7c15ULL) & (kSlots - 1);
}

// Puts a block back as it was recorded.
void restore(void *ptr, Block block) {
    block.key = reinterpret_cast<uintptr_t>(ptr) ^ kScramble;
    for (size_t slot = slot_of(block.key), probes = 0; probes < kSlots;
         slot = (slot + 1) & (kSlots - 1), ++probes) {
        if (state.blocks[slot].key != 0 && state.blocks[slot].key != block.key) continue;
        state.blocks[slot] = block;
        return;
    }
    static const char full[] = "tarvoline_failalloc: block table full\n";
    (void)!write(2, full, sizeof full - 1);
    abort();
}

// Forgets a block and gives back what was known of it; false when the shell's code never handed it
// out (Readline's lines).
bool forget(void *ptr, Block *found) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(ptr) ^ kScramble;
    size_t slot = slot_of(key);
    for (size_t probes = 0; state.blocks[slot].key != key; ++probes) {
        if (state.blocks[slot].key == 0 || probes == kSlots) return false;
        slot = (slot + 1) & (kSlots - 1);
    }
    *found = state.blocks[slot];
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    size_t hole = slot;
    for (size_t next = (hole + 1) & (kSlots - 1); state.blocks[next].key != 0;
         next = (next + 1) & (kSlots - 1)) {
        const size_t home = slot_of(state.blocks[next].key);
        const bool movable =
            hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (!movable) continue;
        state.blocks[hole] = state.blocks[next];
        hole = next;
    }
    state.blocks[hole] = Block{};
    return true;
}

// Decides the fate of one allocation; false when it must fail.
bool admit(long *ordinal, void *caller) {
    *ordinal = ++state.count;
    // A counting run records where every allocation is made.
    if (state.fail_at == 0) {
        uintptr_t frames[kMaxFrames];
        put_stack("trace", *ordinal, frames, wrapper_report::shell_frames(frames, caller));
    }
    if (*ordinal != state.fail_at) return true;
    state.failed = *ordinal;
    state.fail_depth = wrapper_report::shell_frames(state.fail_stack, caller);
    return false;
}

// Records a block the shell's code was handed, with the return address of its allocation.
void *track(void *ptr, long ordinal, size_t size, void *caller) {
    if (ptr) restore(ptr, {0, ordinal, size, wrapper_report::binary_offset(caller)});
    return ptr;
}

// Written once the shell ends: the failing allocation, the blocks and descriptors still held, the
// count.
__attribute__((destructor)) void write_report() {
    if (!state.ready || getpid() != state.pid || !state.report.on()) return;
    if (state.failed) put_stack("fail", state.failed, state.fail_stack, state.fail_depth);
    wrapper_report::each_open_descriptor(
        [](int fd, const char *target) { state.report.queue_line("fd %d %s\n", fd, target); });
    for (const Block &block : state.blocks) {
        if (block.key == 0) continue;
        state.report.queue_line("leak %ld %zu %lx\n", block.ordinal, block.size,
                                static_cast<unsigned long>(block.caller));
    }
    state.report.queue_line("total %ld\n", state.count);
    state.report.flush();
    state.report.stop();
}

}  // namespace

}  // namespace failalloc

extern "C" {

void *__wrap_malloc(size_t size) {
    using namespace failalloc;
    if (!active()) return __real_malloc(size);
    long ordinal = 0;
    if (!admit(&ordinal, __builtin_return_address(0))) return nullptr;
    return track(__real_malloc(size), ordinal, size, __builtin_return_address(0));
}

void *__wrap_calloc(size_t nmemb, size_t size) {
    using namespace failalloc;
    if (!active()) return __real_calloc(nmemb, size);
    long ordinal = 0;
    if (!admit(&ordinal, __builtin_return_address(0))) return nullptr;
    return track(__real_calloc(nmemb, size), ordinal, nmemb * size, __builtin_return_address(0));
}

void *__wrap_realloc(void *ptr, size_t size) {
    using namespace failalloc;
    if (!active()) return __real_realloc(ptr, size);
    long ordinal = 0;
    // A failed realloc leaves the old block where it was, still the shell's.
    if (!admit(&ordinal, __builtin_return_address(0))) return nullptr;
    Block old{};
    const bool owned = ptr && forget(ptr, &old);
    void *moved = __real_realloc(ptr, size);
    if (!moved) {
        if (owned) restore(ptr, old);
        return nullptr;
    }
    if (!ptr || owned) track(moved, ordinal, size, __builtin_return_address(0));
    return moved;
}

void __wrap_free(void *ptr) {
    using namespace failalloc;
    if (!ptr) return;
    if (!active()) return __real_free(ptr);
    Block block{};
    if (forget(ptr, &block) && block.ordinal == state.keep) {
        // The planted leak: still listed, never released.
        restore(ptr, block);
        return;
    }
    __real_free(ptr);
}

}  // extern "C"
