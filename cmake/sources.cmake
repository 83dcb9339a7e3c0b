# quendra_folder(name): every .cpp of the folder becomes the object library
# quendra_<name>. Library code is built without exceptions.
set(QUENDRA_ALL_OBJECTS "")

function(quendra_folder name)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(quendra_${name} OBJECT ${srcs})
  target_include_directories(quendra_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(quendra_${name} PRIVATE ${QUENDRA_LIBRARY_FLAGS})
  target_link_libraries(quendra_${name} PUBLIC Threads::Threads)
  set(QUENDRA_ALL_OBJECTS ${QUENDRA_ALL_OBJECTS} $<TARGET_OBJECTS:quendra_${name}> PARENT_SCOPE)
endfunction()

# quendra_checker_instance(name): the same sources again under the checker's
# symbol prefix (see core/prefix.h). A source that belongs to the merger only
# says so on its first line with the marker "// quendra: merger-only".
function(quendra_checker_instance name)
  file(GLOB all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  set(srcs "")
  foreach(f ${all})
    file(STRINGS ${f} first LIMIT_COUNT 1)
    if(NOT first MATCHES "quendra: merger-only")
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(quendra_${name}_ck OBJECT ${srcs})
  target_include_directories(quendra_${name}_ck PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(quendra_${name}_ck PRIVATE ZUL_PLIX_CHECKER_INSTANCE=1)
  target_compile_options(quendra_${name}_ck PRIVATE ${QUENDRA_LIBRARY_FLAGS})
  set(QUENDRA_ALL_OBJECTS ${QUENDRA_ALL_OBJECTS} $<TARGET_OBJECTS:quendra_${name}_ck> PARENT_SCOPE)
endfunction()
