# Debian's interpreter and its development files, named explicitly: another
# interpreter may come first on PATH. Defines XQ_PYTHON (the interpreter),
# the target Python3::Python (headers and library, for programs that embed
# the interpreter) and XQ_PYTHON_INCLUDE.
if(NOT DEFINED XQ_PYTHON)
  set(XQ_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter the Python module is built for and tested with")
endif()
if(NOT TARGET Python3::Python)
  set(Python3_EXECUTABLE ${XQ_PYTHON})
  set(Python3_FIND_STRATEGY LOCATION)
  find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Embed)
endif()
set(XQ_PYTHON_INCLUDE ${Python3_INCLUDE_DIRS})
# The limited API of 3.11: one binary for 3.11 and later.
set(XQ_PY_LIMITED_API 0x030B0000)
