# The C++ unit tests (Catch) of internals that no entry point exposes. They
# are compiled into test builds only; in a user's build the test below skips
# (and fails under `make test`, which must have them).
if (is_test_build()) run_cpp_tests("quillmoor")

test_that("the C++ unit tests were compiled in and really executed", {
  skip_unless_test_build()
  # A runner compiled without Catch returns TRUE without running anything.
  # Catch keeps its session per process, so look in a fresh one.
  out <- callr::r(function() {
    library(quillmoor)
    utils::capture.output(.Call("run_testthat_tests", TRUE, PACKAGE = "quillmoor"))
  }, libpath = .libPaths())
  expect_match(paste(out, collapse = "\n"), "<TestCase name=\"SafeSum")
})
