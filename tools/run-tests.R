# Runs the R-level tests and the C++ unit tests (Catch, reported through
# testthat) against the installed package and prints one closing line
# "N passed, N failed"; exits non-zero when anything failed.
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
Sys.setenv(NOT_CRAN = "true")  # run snapshot tests too
suppressPackageStartupMessages(library(testthat))
library(quillmoor)

testthat::set_max_fails(Inf)
res <- testthat::test_dir("tests/testthat", package = "quillmoor",
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
# Forked processes that a test left running are ended and reaped here, so
# that R's exit prints nothing after the closing line.
kids <- parallel:::children()
if (length(kids)) {
  try(parallel:::mckill(kids, tools::SIGKILL), silent = TRUE)
  try(parallel::mccollect(kids, wait = FALSE, timeout = 2), silent = TRUE)
}
cat(sprintf("\n%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
