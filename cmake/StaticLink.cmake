# The programs are linked static by default: no shared library for the
# dynamic loader to find, map and relocate on every start (ncurses, libpng and
# zlib are needed only by a tty console or a PNG dump, yet a dynamic link loads
# them on every run), and, not position-independent, no relocation of their
# own either. A plain static start file registers the unwind tables with
# libgcc, which then sorts all of them at the first exception (every program
# end unwinds the door's stack): the registration is wrapped out and the
# programs get the binary search table a dynamic program has
# (apps/common/static_unwind.cpp).
# HOPGATE_STATIC_PIE links static-pie instead, with address space layout
# randomisation, at the cost of relocating the program at every start.
# Sections nothing refers to are left out, so fewer pages of text to map.
# The sanitizer, coverage and fuzz builds stay dynamic (their runtimes want it).
include(CheckLinkerFlag)
set(hop_static_default ON)
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Coverage)$" OR HOPGATE_FUZZ)
  set(hop_static_default OFF)
endif()
option(HOPGATE_STATIC "Link the programs static" ${hop_static_default})
option(HOPGATE_STATIC_PIE "Link the static programs position-independent (static-pie)" OFF)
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
