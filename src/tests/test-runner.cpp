// Runner of the C++ unit tests, called from tests/testthat/test-cpp.R.
#define TESTTHAT_TEST_RUNNER
#include <testthat.h>
