# Maps the source and build folders out of a linker map, as -ffile-prefix-map does for the
# objects, so that the map is the same from any clone. Run as cmake -DMAP= -DSOURCE_DIR=
# -DBINARY_DIR= -P map_paths.cmake.
file(READ ${MAP} text)
string(REPLACE "${BINARY_DIR}/" "build/" text "${text}")
string(REPLACE "${SOURCE_DIR}/" "./" text "${text}")
file(WRITE ${MAP} "${text}")
