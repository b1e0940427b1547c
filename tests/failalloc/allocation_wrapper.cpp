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

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t nmemb, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
// End of the binary's data, set by the linker.
extern char _end[];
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
    bool tracing = false;
    long count = 0;
    long failed = 0;  // ordinal of the allocation made to fail, 0 when none was
    uintptr_t base = 0;
    uintptr_t end = 0;
    char report[4096] = "";
    uintptr_t fail_stack[kMaxFrames] = {};
    int fail_depth = 0;
    Block blocks[kSlots];
    // Buffered trace lines of a counting run.
    char pending[1 << 16];
    size_t pending_len = 0;
};

State state;

long setting(const char *name, long fallback) {
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    return strtol(text, nullptr, 10);
}

// Start and end of the shell binary's code and data once loaded, to tell its frames from those of
// libc and Readline.
void find_binary() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&find_binary), &info)) return;
    state.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    state.end = reinterpret_cast<uintptr_t>(_end);
}

void setup() {
    if (state.ready) return;
    state.ready = true;
    state.pid = getpid();
    state.fail_at = setting("TQ_FAIL_ALLOC", 0);
    state.keep = setting("TQ_FAIL_ALLOC_KEEP", -1);
    state.tracing = state.fail_at == 0;
    find_binary();
    const char *path = getenv("TQ_FAIL_ALLOC_REPORT");
    if (path && strlen(path) < sizeof state.report) {
        strcpy(state.report, path);
        // Emptied now, appended to later: no descriptor stays open while the shell runs, so the
        // shell still holds nothing but its standard descriptors.
        const int fd = open(state.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    // The first backtrace loads the unwinder; done now, it cannot happen in the middle of a
    // failure path.
    void *warm[2];
    (void)backtrace(warm, 2);
}

void write_all(const char *bytes, size_t len);

// Only the shell process itself counts. A child between fork and exec must not touch the heap at
// all; one that does is reported rather than counted.
bool active() {
    setup();
    if (getpid() == state.pid) return true;
    static const char line[] = "child heap\n";
    write_all(line, sizeof line - 1);
    return false;
}

void write_all(const char *bytes, size_t len) {
    if (!state.report[0]) return;
    const int fd = open(state.report, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    while (len > 0) {
        const ssize_t put = write(fd, bytes, len);
        if (put <= 0) break;
        bytes += put;
        len -= static_cast<size_t>(put);
    }
    close(fd);
}

void flush_pending() {
    write_all(state.pending, state.pending_len);
    state.pending_len = 0;
}

void put_text(const char *text, size_t len) {
    if (state.pending_len + len > sizeof state.pending) flush_pending();
    if (len > sizeof state.pending) return write_all(text, len);
    memcpy(state.pending + state.pending_len, text, len);
    state.pending_len += len;
}

// Queues what snprintf made in `line`, cut to the buffer when it did not fit.
void put_made(const char *line, int len, size_t size) {
    if (len > 0)
        put_text(line, static_cast<size_t>(len) < size ? static_cast<size_t>(len) : size - 1);
}

void put_format(const char *format, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
    char line[96];
    put_made(line, snprintf(line, sizeof line, format, a, b, c), sizeof line);
}

uintptr_t offset_of(uintptr_t address) {
    return address >= state.base && address < state.end ? address - state.base : 0;
}

// Return addresses of the current call stack that lie in the shell binary, innermost first,
// from `caller` (the return address of the wrapper called) on, so the wrapper's own frames,
// which differ between counting and failing, are left out.
int shell_frames(uintptr_t *frames, void *caller) {
    void *raw[kMaxFrames];
    const int depth = backtrace(raw, kMaxFrames);
    int first = 0;
    while (first < depth && raw[first] != caller)
        ++first;
    if (first == depth) first = 0;
    int kept = 0;
    for (int i = first; i < depth; ++i) {
        const uintptr_t offset = offset_of(reinterpret_cast<uintptr_t>(raw[i]));
        if (offset) frames[kept++] = offset;
    }
    return kept;
}

void put_frames(const char *tag, long ordinal, const uintptr_t *frames, int depth) {
    char head[32];
    put_made(head, snprintf(head, sizeof head, "%s %ld", tag, ordinal), sizeof head);
    for (int i = 0; i < depth; ++i)
        put_format(" %lx", frames[i]);
    put_text("\n", 1);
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
    uintptr_t frames[kMaxFrames];
    if (state.tracing) put_frames("trace", *ordinal, frames, shell_frames(frames, caller));
    if (*ordinal != state.fail_at) return true;
    state.failed = *ordinal;
    state.fail_depth = shell_frames(state.fail_stack, caller);
    return false;
}

// Records a block the shell's code was handed, with the return address of its allocation.
void *track(void *ptr, long ordinal, size_t size, void *caller) {
    if (ptr) restore(ptr, {0, ordinal, size, offset_of(reinterpret_cast<uintptr_t>(caller))});
    return ptr;
}

// Descriptors beyond the standard three still open, each as a report line.
void put_open_descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    for (const dirent *entry = readdir(dir); entry; entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir)) continue;
        char link[64];
        char target[512] = "?";
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0) target[len] = '\0';
        char line[600];
        put_made(line, snprintf(line, sizeof line, "fd %d %s\n", fd, target), sizeof line);
    }
    closedir(dir);
}

// Written once the shell ends: the failing allocation, the blocks and descriptors still held, the
// count.
__attribute__((destructor)) void write_report() {
    if (!state.ready || getpid() != state.pid || !state.report[0]) return;
    if (state.failed) put_frames("fail", state.failed, state.fail_stack, state.fail_depth);
    put_open_descriptors();
    for (const Block &block : state.blocks) {
        if (block.key == 0) continue;
        put_format("leak %lu %lu %lx\n", static_cast<unsigned long>(block.ordinal), block.size,
                   block.caller);
    }
    put_format("total %lu\n", static_cast<unsigned long>(state.count));
    flush_pending();
    state.report[0] = '\0';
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
