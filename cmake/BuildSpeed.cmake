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

# mold links the large test programs several times faster than the default ld.
find_program(VELLORA_MOLD_PROGRAM mold)
if(VELLORA_MOLD_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
  add_link_options(-fuse-ld=mold)
endif()
