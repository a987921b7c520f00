# Writes all_natives.h, which includes every header javac generated in DIR.
file(GLOB headers RELATIVE ${DIR} ${DIR}/*.h)
list(REMOVE_ITEM headers all_natives.h)
list(SORT headers)
set(body "")
foreach(h IN LISTS headers)
  string(APPEND body "#include \"${h}\"\n")
endforeach()
file(WRITE ${DIR}/all_natives.h "${body}")
