# add_fuzz_target(NAME SOURCE LIBS...)
# A fuzz target defines LLVMFuzzerTestOneInput. With -DFUZZ=ON (clang) it links
# against libFuzzer for long runs by hand; otherwise it links a small driver that
# feeds it seeded random and mutated inputs for a short time, and runs as a test.
function(add_fuzz_target name source)
  if(FUZZ)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARGN})
  else()
    add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz_driver/fuzz_driver.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    add_test(NAME ${name} COMMAND ${name} --seconds=3 ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
