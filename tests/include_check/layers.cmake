# Two layers sharing one include folder, as app/ holds tavrix_app and tavrix_home: upper links
# lower, and lower reaches up into upper's header.
set(LAYERS lower;upper)
set(lower_DIRS "${CMAKE_CURRENT_LIST_DIR}/lower")
set(lower_INCLUDE "${CMAKE_CURRENT_LIST_DIR}")
set(lower_INTERNAL_INCLUDE "")
set(lower_DEPS "Threads::Threads")
set(upper_DIRS "${CMAKE_CURRENT_LIST_DIR}/upper")
set(upper_INCLUDE "${CMAKE_CURRENT_LIST_DIR}")
set(upper_INTERNAL_INCLUDE "")
set(upper_DEPS "lower_internal")
