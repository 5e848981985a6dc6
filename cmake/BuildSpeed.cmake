# What keeps a build from scratch short: a compiler cache shared by every
# checkout on the machine, and a fast linker.

# The cache rewrites paths below the checkout into relative ones and leaves the
# build folder out of its key, so a fresh clone in another folder reuses what
# an earlier build of the same sources compiled.
option(VELLORA_CCACHE "Compile through ccache when it is installed" ON)
find_program(VELLORA_CCACHE_PROGRAM ccache)
if(VELLORA_CCACHE AND VELLORA_CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_COMPILERCHECK=content
      CCACHE_MAXSIZE=20G
      ${VELLORA_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# lld links the large test programs several times faster than the default
# ld. (mold 1.10, Debian's, was tried and dropped: for some layouts it puts a
# thread-local section at the start of the read-only-after-relocation range,
# on a page no segment maps, and the program then fails to load.)
find_program(VELLORA_LLD_PROGRAM ld.lld)
if(VELLORA_LLD_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=lld)
endif()
