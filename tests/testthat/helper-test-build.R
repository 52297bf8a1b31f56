# The C++ unit tests and the probe routines of the tests and benchmarks are
# compiled into test builds only (make install and the targets built on it);
# a user's R CMD INSTALL leaves them out.
is_test_build <- function() {
  is.loaded("run_testthat_tests", PACKAGE = "quillmoor")
}

# Skips with a clear message when the installed library is a user's build,
# except under `make test` (QUILLMOOR_TEST_BUILD=1), where a library without
# them is a failure, not a reason to pass.
skip_unless_test_build <- function() {
  if (is_test_build()) {
    return(invisible(TRUE))
  }
  if (identical(Sys.getenv("QUILLMOOR_TEST_BUILD"), "1")) {
    stop("QUILLMOOR_TEST_BUILD=1 but the installed quillmoor is not a test build: ",
         "it lacks the C++ unit tests and the probe routines")
  }
  testthat::skip(paste("quillmoor was installed without its C++ unit tests and probe",
                       "routines (a user's build); `make test` builds and runs them"))
}
