#pragma once

// Test-only replacement of malloc, calloc, realloc and free that counts live blocks and can make
// one chosen allocation fail, so every error path of a routine can be driven in turn and checked
// for leaks. The real allocator (libc's, or the sanitizer's) is found with dlsym and does the
// work. Include this header from exactly one file of a test executable.

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

// These run before the sanitizer runtime has finished starting (it allocates while it starts), so
// they must not be instrumented themselves.
#define ALLOC_FAULT_RAW __attribute__((no_sanitize("address", "undefined")))

namespace alloc_fault {

namespace detail {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);

inline malloc_fn real_malloc = nullptr;
inline calloc_fn real_calloc = nullptr;
inline realloc_fn real_realloc = nullptr;
inline free_fn real_free = nullptr;
inline bool resolving = false;

// dlsym itself may allocate before the real functions are known; those few blocks come from
// here and are never given back.
alignas(std::max_align_t) inline char bootstrap[8192];
inline size_t bootstrap_used = 0;

inline long live = 0;
inline long countdown = -1;  // successful allocations left before the failing one; -1: none fails
inline long failures = 0;

ALLOC_FAULT_RAW inline bool from_bootstrap(const void *ptr) {
    const char *byte = static_cast<const char *>(ptr);
    return byte >= bootstrap && byte < bootstrap + sizeof bootstrap;
}

ALLOC_FAULT_RAW inline void *bootstrap_alloc(size_t size) {
    const size_t align = alignof(std::max_align_t);
    size = (size + align - 1) / align * align;
    if (size > sizeof bootstrap - bootstrap_used) return nullptr;
    void *block = bootstrap + bootstrap_used;
    bootstrap_used += size;
    return block;
}

ALLOC_FAULT_RAW inline bool resolve() {
    if (real_free) return true;
    if (resolving) return false;
    resolving = true;
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    return real_free != nullptr;
}

// True when this allocation must fail.
ALLOC_FAULT_RAW inline bool fail_now() {
    if (countdown < 0) return false;
    if (countdown-- > 0) return false;
    ++failures;
    return true;
}

}  // namespace detail

// False when these hooks are not the ones called, as under valgrind, which puts its own allocator
// in their place; counts and failures then mean nothing and the tests relying on them skip.
inline bool hooked() {
    static const bool answer = [] {
        // Called through a volatile pointer so the pair is not optimised away.
        void *(*volatile allocate)(size_t) = std::malloc;
        const long before = detail::live;
        void *probe = allocate(1);
        const bool counted = detail::live != before;
        std::free(probe);
        return counted;
    }();
    return answer;
}

// Skips the current test when the hooks are not in place.
#define ALLOC_FAULT_REQUIRE_HOOKS() \
    if (!alloc_fault::hooked()) GTEST_SKIP() << "allocator hooks replaced by the runtime"

// Blocks allocated and not yet released, counted from process start.
inline long live_blocks() {
    return detail::live;
}

// Number of allocations made to fail so far.
inline long failures() {
    return detail::failures;
}

// Makes the allocation after `successes` successful ones fail (once); a negative count disarms.
inline void fail_after(long successes) {
    detail::countdown = successes;
}

// Disarms at the end of a scope, so a failure meant for the routine under test never hits the
// test's own bookkeeping.
struct Armed {
    explicit Armed(long successes) { fail_after(successes); }
    ~Armed() { fail_after(-1); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

// Runs `call` with its 0th, 1st, 2nd... allocation failing, until a run meets no failure. After
// each run `check(result, failed)` judges the result and releases what it owns; a failed run must
// have left nothing allocated. Gives the number of failure points met.
template <typename Call, typename Check>
inline int EveryAllocationFailing(Call call, Check check) {
    for (int point = 0;; ++point) {
        const long failures = alloc_fault::failures();
        const long live = alloc_fault::live_blocks();
        decltype(call()) result;
        {
            alloc_fault::Armed armed(point);
            result = call();
        }
        const long leaked = alloc_fault::live_blocks() - live;
        const bool failed = alloc_fault::failures() != failures;
        SCOPED_TRACE("allocation " + std::to_string(point) +
                     (failed ? " failing" : ", none failing"));
        check(result, failed);
        if (!failed || testing::Test::HasFatalFailure()) return point;
        EXPECT_EQ(leaked, 0);
    }
}

}  // namespace alloc_fault

extern "C" {

ALLOC_FAULT_RAW void *malloc(size_t size) noexcept {
    using namespace alloc_fault::detail;
    if (!resolve()) return bootstrap_alloc(size);
    if (fail_now()) return nullptr;
    void *block = real_malloc(size);
    if (block) ++live;
    return block;
}

ALLOC_FAULT_RAW void *calloc(size_t nmemb, size_t size) noexcept {
    using namespace alloc_fault::detail;
    if (!resolve()) {
        if (size && nmemb > sizeof bootstrap / size) return nullptr;
        return bootstrap_alloc(nmemb * size);  // static storage is already zero
    }
    if (fail_now()) return nullptr;
    void *block = real_calloc(nmemb, size);
    if (block) ++live;
    return block;
}

ALLOC_FAULT_RAW void *realloc(void *ptr, size_t size) noexcept {
    using namespace alloc_fault::detail;
    if (!ptr) return malloc(size);
    if (from_bootstrap(ptr)) {
        void *block = malloc(size);
        const size_t available =
            static_cast<size_t>(bootstrap + sizeof bootstrap - static_cast<char *>(ptr));
        if (block) std::memcpy(block, ptr, size < available ? size : available);
        return block;
    }
    if (!resolve()) return nullptr;
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    if (fail_now()) return nullptr;
    return real_realloc(ptr, size);
}

ALLOC_FAULT_RAW void free(void *ptr) noexcept {
    using namespace alloc_fault::detail;
    if (!ptr || from_bootstrap(ptr)) return;
    if (!resolve()) return;
    --live;
    real_free(ptr);
}

}  // extern "C"
