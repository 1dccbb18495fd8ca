# Sanitizers and fuzz targets.
#
# SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc or clang), any report ending the program. FUZZ=ON (clang) instruments for
# libFuzzer as well and links each fuzz target against it; scripts/fuzz.sh drives them.
# SANITIZE=thread builds with ThreadSanitizer instead (it cannot be combined with
# AddressSanitizer), to show races between the threads of one program.
# COVERAGE=ON adds gcov's counters. In all three, the programs' quick exit runs
# the exit handlers, so that coverage counts and leak reports are written.
if(SANITIZE STREQUAL "thread")
  if(FUZZ)
    message(FATAL_ERROR "SANITIZE=thread and FUZZ=ON cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(DOS_EXIT_RUNS_HANDLERS)
elseif(SANITIZE OR FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(DOS_EXIT_RUNS_HANDLERS)
endif()
if(COVERAGE)
  add_compile_options(--coverage)
  add_link_options(--coverage)
  add_compile_definitions(DOS_EXIT_RUNS_HANDLERS)
endif()

if(FUZZ)
  # Each configure lists the targets afresh: a removed one is not run.
  file(GLOB stale_corpus_notes ${CMAKE_BINARY_DIR}/fuzz/*.corpus)
  if(stale_corpus_notes)
    file(REMOVE ${stale_corpus_notes})
  endif()
endif()

# add_fuzz_target(NAME SOURCE LIBS...)
# A fuzz target defines LLVMFuzzerTestOneInput. With -DFUZZ=ON it links against
# libFuzzer for long runs (its corpus folder is noted in fuzz/NAME.corpus of the
# build for the script); otherwise it links a small driver that replays the corpus
# and feeds it seeded random and mutated inputs for a short time, as a test.
function(add_fuzz_target name source)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(FUZZ)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARGN})
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${corpus}\n")
  else()
    add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz_driver/fuzz_driver.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    add_test(NAME ${name} COMMAND ${name} --seconds=3 ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
