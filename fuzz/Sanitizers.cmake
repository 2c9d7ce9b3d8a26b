# Instrumented builds, included before any target is defined:
#   VX_SANITIZE      AddressSanitizer and UndefinedBehaviorSanitizer on every target (g++ or
#                    clang); any report ends the program with an error.
#   VX_BUILD_FUZZERS the libFuzzer harnesses of fuzz/ (clang only), with every library built
#                    for coverage and both sanitizers.
option(VX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VX_BUILD_FUZZERS "Build the libFuzzer harnesses (clang)" OFF)

if(VX_SANITIZE OR VX_BUILD_FUZZERS)
  set(VX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_compile_options(${VX_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
if(VX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VX_BUILD_FUZZERS needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
