# Reading the sources.txt manifests, the one list of sources that every build route uses: the
# CMake targets, the Octave package's src/Makefile (written by MakeDist.cmake) and ttmex_build.m.
# A manifest line is a kind followed by file names relative to its folder:
#   entry    a module's host entry        kernel   a module's kernel sources
#   uses     shared parts the module needs: a folder of the tree with its own manifest, or blas
#   library  the sources of a shared part
# Lines starting with # are comments. Usable in a project and in script mode (cmake -P).

# ttmex_manifest(folder kind var): the items of one kind in folder/sources.txt, in order.
function(ttmex_manifest folder kind var)
  set(manifest "${folder}/sources.txt")
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "${manifest} is missing: list the folder's sources there "
                        "(see coresave/sources.txt)")
  endif()
  if(CMAKE_PROJECT_NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
  endif()
  file(STRINGS "${manifest}" lines REGEX "^[ \t]*${kind}[ \t]")
  set(items "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*${kind}[ \t]+" "" rest "${line}")
    separate_arguments(words UNIX_COMMAND "${rest}")
    list(APPEND items ${words})
  endforeach()
  set(${var} "${items}" PARENT_SCOPE)
endfunction()

# ttmex_module_closure(root module sources_var includes_var blas_var): everything one module
# compiles, as paths relative to root: its entry, its kernel, the library sources of each shared
# part it uses and of common/; the folders to include; and whether it links BLAS/LAPACK.
function(ttmex_module_closure root module sources_var includes_var blas_var)
  ttmex_manifest("${root}/${module}" entry entry)
  ttmex_manifest("${root}/${module}" kernel kernel)
  ttmex_manifest("${root}/${module}" uses uses)
  set(sources "")
  foreach(file IN LISTS entry kernel)
    list(APPEND sources "${module}/${file}")
  endforeach()
  set(includes "${module}")
  set(blas OFF)
  foreach(part IN LISTS uses ITEMS common)
    if(part STREQUAL "blas")
      set(blas ON)
      continue()
    endif()
    ttmex_manifest("${root}/${part}" library library)
    foreach(file IN LISTS library)
      list(APPEND sources "${part}/${file}")
    endforeach()
    list(APPEND includes "${part}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES includes)
  set(${sources_var} "${sources}" PARENT_SCOPE)
  set(${includes_var} "${includes}" PARENT_SCOPE)
  set(${blas_var} ${blas} PARENT_SCOPE)
endfunction()
