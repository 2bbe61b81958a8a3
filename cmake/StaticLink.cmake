# The programs are linked static by default: no shared library for the
# dynamic loader to find, map and relocate on every start (ncurses, libpng and
# zlib are needed only by a tty console or a PNG dump, yet a dynamic link loads
# them on every run). They are position-independent (static-pie), so a program
# that talks to callers over the network keeps address space layout
# randomisation; relocating itself at start costs it about 0.1 ms.
# HOPGATE_STATIC_PIE=OFF links them static without PIE: nothing relocated at
# start, a fixed layout. A plain static start file registers the unwind tables
# with libgcc, which then sorts all of them at the first exception: there the
# registration is wrapped out and the programs get the binary search table a
# dynamic program has (apps/common/static_unwind.cpp).
# Sections nothing refers to are left out, so fewer pages of text to map.
# The sanitizer, coverage and fuzz builds stay dynamic (their runtimes want it).
include(CheckLinkerFlag)
set(hop_static_default ON)
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Coverage)$" OR HOPGATE_FUZZ)
  set(hop_static_default OFF)
endif()
option(HOPGATE_STATIC "Link the programs static" ${hop_static_default})
option(HOPGATE_STATIC_PIE "Link the static programs position-independent (static-pie)" ON)
if(HOPGATE_STATIC AND HOPGATE_STATIC_PIE)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" hop_have_relr)
endif()

# Links `target` (an executable) static when HOPGATE_STATIC is on.
function(hop_static_program target)
  if(NOT HOPGATE_STATIC)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(HOPGATE_STATIC_PIE)
    # Relative relocations packed: a smaller table to read at every start.
    target_link_options(${target} PRIVATE -static-pie $<$<BOOL:${hop_have_relr}>:-Wl,-z,pack-relative-relocs>)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/common/static_unwind.cpp)
    target_link_options(${target} PRIVATE -static -no-pie -Wl,--eh-frame-hdr -Wl,--wrap=__register_frame_info
                        -Wl,--wrap=__deregister_frame_info)
  endif()
endfunction()
