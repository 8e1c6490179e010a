# Warning flags for the project's own targets.
function(vf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang has no -Wshadow=local; its nearest is the uncaptured-local group.
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local -Wno-gnu-zero-variadic-macro-arguments)
  else()
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(VF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
