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
# Where lld is installed it links them, with the functions of the usual runs
# (cmake/hot_text/<program>.txt, written by scripts/hot_text.py) laid out
# together at the front of the text: a run then maps a few pages of text
# instead of dozens spread over two megabytes, which halves its memory and
# its page faults. Our own code is compiled one section per function and
# object so that the linker can place and drop them one by one.
# The lists are written from the gcc RelWithDebInfo build, where lld warns of
# a name its program lacks (gone stale) and the suite's hot_text test fails
# on it (scripts/check_hot_text.sh). lld also warns "unable to order discarded
# symbol" for a local function of libstdc++ that several of its objects carry
# a copy of: the copy the program keeps is ordered. Other builds inline and
# clone other functions, so there the names they lack are not warned of.
# The programs without a list of their own take the union of the lists,
# without the warnings (most of its names are not theirs).
# The sanitizer, coverage and fuzz builds stay dynamic (their runtimes want it).
include(CheckLinkerFlag)
set(hop_static_default ON)
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Coverage)$" OR HOPGATE_FUZZ)
  set(hop_static_default OFF)
endif()
option(HOPGATE_STATIC "Link the programs static" ${hop_static_default})
option(HOPGATE_STATIC_PIE "Link the static programs position-independent (static-pie)" ON)
set(hop_hot_text_dir ${PROJECT_SOURCE_DIR}/cmake/hot_text)
set(hop_hot_text_checked OFF)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(hop_hot_text_checked ON)
endif()
if(HOPGATE_STATIC)
  add_compile_options(-ffunction-sections -fdata-sections)
  check_linker_flag(CXX "-fuse-ld=lld" hop_have_lld)
  if(hop_have_lld)
    set(hop_link_with -fuse-ld=lld)
    file(GLOB hop_hot_text_lists ${hop_hot_text_dir}/*.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hop_hot_text_lists})
    set(hop_hot_text_union)
    foreach(list IN LISTS hop_hot_text_lists)
      file(STRINGS ${list} names)
      list(APPEND hop_hot_text_union ${names})
    endforeach()
    list(REMOVE_DUPLICATES hop_hot_text_union)
    list(JOIN hop_hot_text_union "\n" names)
    set(hop_hot_text_all ${CMAKE_BINARY_DIR}/hot_text_all.txt)
    file(CONFIGURE OUTPUT ${hop_hot_text_all} CONTENT "${names}\n" @ONLY)
    if(HOPGATE_STATIC_PIE)
      check_linker_flag(CXX "-fuse-ld=lld;-Wl,--pack-dyn-relocs=relr" hop_have_relr)
      set(hop_relr -Wl,--pack-dyn-relocs=relr)
    endif()
  else()
    message(STATUS "lld not found: the programs are linked without the hot text first (apt-get install lld)")
    if(HOPGATE_STATIC_PIE)
      check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" hop_have_relr)
      set(hop_relr -Wl,-z,pack-relative-relocs)
    endif()
  endif()
endif()

# Links `target` (an executable) static when HOPGATE_STATIC is on.
function(hop_static_program target)
  if(NOT HOPGATE_STATIC)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections ${hop_link_with})
  if(hop_have_lld)
    set(list ${hop_hot_text_dir}/${target}.txt)
    if(EXISTS ${list})
      target_link_options(${target} PRIVATE -Wl,--symbol-ordering-file=${list}
                          $<$<NOT:$<BOOL:${hop_hot_text_checked}>>:-Wl,--no-warn-symbol-ordering>)
    else()
      set(list ${hop_hot_text_all})
      target_link_options(${target} PRIVATE -Wl,--symbol-ordering-file=${list} -Wl,--no-warn-symbol-ordering)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
  endif()
  if(HOPGATE_STATIC_PIE)
    # Relative relocations packed: a smaller table to read at every start.
    target_link_options(${target} PRIVATE -static-pie $<$<BOOL:${hop_have_relr}>:${hop_relr}>)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/common/static_unwind.cpp)
    target_link_options(${target} PRIVATE -static -no-pie -Wl,--eh-frame-hdr -Wl,--wrap=__register_frame_info
                        -Wl,--wrap=__deregister_frame_info)
  endif()
endfunction()
