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
# Processes that a test left running (forked workers, jobs of a local batch
# plan) are ended and reaped here, so that R's exit prints nothing after
# the closing line.
left <- tryCatch(suppressWarnings(system2("pgrep", c("-P", Sys.getpid()),
                                          stdout = TRUE, stderr = FALSE)),
                 error = function(e) character())
left <- setdiff(as.integer(left), NA_integer_)
if (length(left)) {
  tools::pskill(left, tools::SIGKILL)
  Sys.sleep(0.2)
}
try(parallel::mccollect(wait = FALSE), silent = TRUE)
cat(sprintf("\n%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
