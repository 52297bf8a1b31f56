# Runs the R-level tests and the C++ unit tests (Catch, reported through
# testthat) against the installed package and prints one closing line
# "N passed, N failed"; exits non-zero when anything failed.
#
# The tests run in a child R process that writes its counts to a file; this
# process prints the closing line after the child has ended, so that nothing
# the child prints on its way out (such as the parallel package's notes on
# forked workers at exit) can follow it. QUILLMOOR_TEST_FILTER, when set,
# runs only the test files whose names match it.
counts <- Sys.getenv("QUILLMOOR_TEST_COUNTS")
if (!nzchar(counts)) {
  counts <- tempfile("quillmoor-test-counts", fileext = ".rds")
  args <- commandArgs(FALSE)
  script <- sub("^--file=", "", grep("^--file=", args, value = TRUE)[1L])
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2(rscript, c("--vanilla", shQuote(script)),
                    env = paste0("QUILLMOOR_TEST_COUNTS=", shQuote(counts)))
  res <- if (file.exists(counts)) readRDS(counts) else c(passed = 0, failed = 1)
  unlink(counts)
  # A child that died before writing its counts has failed.
  failed <- res[["failed"]] + (status != 0 && res[["failed"]] == 0)
  cat(sprintf("\n%d passed, %d failed\n", as.integer(res[["passed"]]), as.integer(failed)))
  quit(status = if (failed > 0) 1 else 0)
}

lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
Sys.setenv(NOT_CRAN = "true")  # run snapshot tests too
suppressPackageStartupMessages(library(testthat))
library(quillmoor)

testthat::set_max_fails(Inf)
filter <- Sys.getenv("QUILLMOOR_TEST_FILTER")
res <- testthat::test_dir("tests/testthat", package = "quillmoor",
                          load_package = "installed",
                          filter = if (nzchar(filter)) filter else NULL,
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
saveRDS(c(passed = passed, failed = failed), counts)
quit(status = if (failed > 0) 1 else 0)
