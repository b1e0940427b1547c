# Build rules both failure sweeps use.
include_guard(GLOBAL)

# The shell once more, from the same objects, with `wrapper` linked in; the link options that
# follow route the calls it wraps through it (-Wl,--wrap=<name>).
function(tq_sweep_shell target wrapper)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${wrapper})
  target_link_libraries(${target} PRIVATE tarvoline_core PkgConfig::READLINE ${CMAKE_DL_LIBS})
  # For the wrappers' shared header in tests/support.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_options(${target} PRIVATE ${ARGN})
  tq_sanitize(${target})
  if(TQ_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizer/options.cpp)
    target_compile_definitions(${target} PRIVATE
      TQ_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizer/lsan.supp")
  endif()
endfunction()

# The sweep's test program, built from `source`, told where the wrapped shell `shell` and the
# plain shell are.
function(tq_sweep_tests target source shell)
  find_package(Threads REQUIRED)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    TQ_SHELL_PATH="$<TARGET_FILE:${shell}>"
    TQ_PLAIN_SHELL_PATH="$<TARGET_FILE:tarvoline>"
    TQ_SANITIZED=$<BOOL:${TQ_SANITIZE}>)
  add_dependencies(${target} ${shell} tarvoline)
endfunction()
