# Crash-consistency loop (see bench/crash_loop.cpp): the executable killed
# with SIGKILL mid-download and restarted on the same data folder. By hand:
#   scripts/loopback.sh build/crash_loop --cycles 100
add_executable(crash_loop bench/crash_loop.cpp)
target_include_directories(crash_loop PRIVATE tests bench)
target_link_libraries(crash_loop PRIVATE corvel_core SQLite::SQLite3)
target_compile_definitions(crash_loop PRIVATE CORVEL_BINARY="$<TARGET_FILE:corvel>")
add_dependencies(crash_loop corvel)
if(CORVEL_TESTS AND NOT CORVEL_SANITIZE AND NOT CORVEL_TSAN)
  # A small run in the test suite: 10 cycles of small, throttled files, so
  # the kills land mid-transfer. Only in the optimised build (the sanitizer
  # builds leave the benchmarks out).
  add_test(NAME CrashLoop
           COMMAND crash_loop --cycles 10 --files 3 --min-mib 4 --max-mib 12 --rate 128k
                   --kill-max-ms 2000 --wait-s 120)
  set_tests_properties(CrashLoop PROPERTIES LABELS crash TIMEOUT 300)
endif()
