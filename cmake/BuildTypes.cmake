# Warnings for our own targets (errors with -DHOPGATE_WERROR=ON), plus two
# extra build types:
#   Sanitize: address + undefined behaviour sanitizers
#   Coverage: gcov instrumentation for line coverage reports
# The environment variable of the same name sets the default of a new build
# dir (scripts/test.sh sets it before scripts/setup.sh configures).
set(hop_werror_default OFF)
if(DEFINED ENV{HOPGATE_WERROR})
  set(hop_werror_default $ENV{HOPGATE_WERROR})
endif()
option(HOPGATE_WERROR "Treat warnings in our own targets as errors" ${hop_werror_default})
function(hop_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers
                                           $<$<BOOL:${HOPGATE_WERROR}>:-Werror>)
endfunction()

# The optimisation and debug flags of Sanitize; scripts/test.sh's check build
# uses "-O0 -g1", which compiles in half the time and finds the same faults.
set(HOPGATE_SANITIZE_OPT "-O1 -g" CACHE STRING "Optimisation and debug flags of the Sanitize build type")
set(CMAKE_CXX_FLAGS_SANITIZE
    "${HOPGATE_SANITIZE_OPT} -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_SANITIZE "${CMAKE_CXX_FLAGS_SANITIZE}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_COVERAGE "-O0 -g --coverage" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_COVERAGE "${CMAKE_CXX_FLAGS_COVERAGE}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_COVERAGE "--coverage" CACHE STRING "" FORCE)
