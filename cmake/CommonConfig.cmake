# Flags shared by every target of ours: standard, warnings, hardening, sanitizers.
add_library(ombrix_common INTERFACE)
target_compile_features(ombrix_common INTERFACE cxx_std_20)
target_compile_options(ombrix_common INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
  -D_GLIBCXX_ASSERTIONS
  -fstack-protector-strong)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O3.
target_compile_options(ombrix_common INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_include_directories(ombrix_common INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(ombrix_common INTERFACE Threads::Threads)

if(SANITIZE)
  target_compile_options(ombrix_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ombrix_common INTERFACE -fsanitize=address,undefined)
endif()

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  target_compile_options(ombrix_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(ombrix_common INTERFACE -fsanitize=address,undefined)
endif()

# Adds a library made of every source below DIR (recursive), so each file
# added to a layer joins it without editing the build.
function(ombrix_layer_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  target_link_libraries(${name} PUBLIC ombrix_common)
endfunction()
