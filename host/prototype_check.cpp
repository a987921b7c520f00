// The prototypes javac derives from the host's native declarations, next to the library's own.
// Any difference in a parameter or result type is a conflicting declaration and fails to compile.
#include "all_natives.h"
#include "jni/entry_points.hpp"
