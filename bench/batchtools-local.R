# An enumeration under future.batchtools::batchtools_local, against the same
# search in this process.
#
#   Rscript bench/batchtools-local.R                 (2^18 models)
#   QUILLMOOR_BENCH_P=16 Rscript bench/batchtools-local.R
#
# A normal linear-only space of 2^p models (n = 500) is enumerated with
# `cluster = "future"` under batchtools_local (each future a batchtools job
# run in a fresh R process, one after another: the plan has one worker),
# with the default 512 ranges, which the search runs in one group per worker
# of the plan. Reported: the wall time in this process and under the plan,
# whether the results are identical, and from the search's trace (option
# quillmoor.future_trace) its futures, the time of creating and submitting
# them and when their values were back.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/batchtools-local.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

p <- as.integer(Sys.getenv("QUILLMOOR_BENCH_P", "18"))
set.seed(1)
n <- 500
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
d <- data.frame(x, y = x[, 1] - 0.5 * x[, 2] + 0.3 * x[, 3] + rnorm(n))
space <- model_space(reformulate(colnames(x), "y"), d, degrees = 0:1)
options(future.cache.path = file.path(tempdir(), "future"))

t_local <- system.time(local <- search_exhaustive(space, progress = FALSE))[["elapsed"]]
future::plan(future.batchtools::batchtools_local)
options(quillmoor.future_trace = TRUE)
t_plan <- system.time(res <- search_exhaustive(space, cluster = "future",
                                               progress = FALSE))[["elapsed"]]
trace <- quillmoor:::future_trace()
future::plan(future::sequential)
cat(sprintf("2^%d models, n = %d: in this process %.2f s; batchtools_local (%d worker) %.1f s; identical: %s\n",
            p, n, t_local, 1L, t_plan, identical(res, local)))
cat(sprintf("  %d future(s) of %s ranges; creating and submitting them %.2f s, values back at %s s\n",
            nrow(trace), paste(trace$tasks, collapse = ", "), sum(trace$submit_seconds),
            paste(sprintf("%.1f", trace$back_at), collapse = ", ")))
