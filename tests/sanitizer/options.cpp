// Linked into the shell only in sanitizer builds. The sanitizers read these hooks at start-up.

extern "C" const char *__asan_default_options() {
    // The descriptor checker of the end-to-end tests is preloaded before the runtime.
    return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:verify_asan_link_order="
           "0";
}

extern "C" const char *__ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char *__lsan_default_options() {
    return "suppressions=" TQ_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
