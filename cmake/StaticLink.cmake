# The programs are linked static-pie by default: no shared library for the
# dynamic loader to find, map and relocate on every start (ncurses, libpng and
# zlib are needed only by a tty console or a PNG dump, yet a dynamic link loads
# them on every run). Static-pie rather than plain -static: a plain static
# link starts with crtbeginT.o, which registers the unwind tables with libgcc,
# and the first exception thrown (every program end unwinds the door's stack)
# then sorts every FDE of the binary, some 3 ms; a static-pie binary finds its
# FDEs through PT_GNU_EH_FRAME's binary search table, as a dynamic one does.
# The sanitizer, coverage and fuzz builds stay dynamic (their runtimes want it).
set(hop_static_default ON)
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Coverage)$" OR HOPGATE_FUZZ)
  set(hop_static_default OFF)
endif()
option(HOPGATE_STATIC "Link the programs static-pie" ${hop_static_default})

# Links `target` (an executable) static-pie when HOPGATE_STATIC is on.
function(hop_static_program target)
  if(HOPGATE_STATIC)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
