include_guard(GLOBAL)

# Both sides of the bridge are generated at build time from one manifest.
set(BRIDGE_MANIFEST ${PROJECT_SOURCE_DIR}/ui/bridge/bridge_manifest.tsv)
set(BRIDGE_GENERATOR ${PROJECT_SOURCE_DIR}/tools/bridge_gen.py)

# bridge_generate(<what> <out dir> <file names...>)
# Runs the generator's <what> mode into <out dir>; the listed files are its outputs.
function(bridge_generate what out_dir)
  set(outputs)
  foreach(name IN LISTS ARGN)
    list(APPEND outputs ${out_dir}/${name})
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${BRIDGE_GENERATOR} ${what} --manifest ${BRIDGE_MANIFEST} --out ${out_dir}
    DEPENDS ${BRIDGE_GENERATOR} ${BRIDGE_MANIFEST}
    COMMENT "Generating the bridge (${what})"
    VERBATIM)
endfunction()
